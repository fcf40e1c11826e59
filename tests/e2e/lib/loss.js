// Packet loss for the browser tests and benchmarks, and what the page makes of it.
// Loss is an nftables rule on the input hook of the test's network namespace: the agent and the
// browser both receive there, so one rule loses packets in both directions, silently, as a lossy
// link does (a rule on output would fail the sender's sendto instead). The video's presented
// frames are taken from requestVideoFrameCallback, so a freeze is what a viewer would see.
const { execFileSync } = require('child_process');
const { waitFor, openWebUi } = require('./chromium');

const TABLE = ['inet', 'qv_loss'];
const FREEZE_MS = 500;

const nft = (...args) => execFileSync('nft', args, { encoding: 'utf8' });

// Rules are added and deleted by handle, so one loss can end while another goes on.
class PacketLoss {
  constructor() {
    nft('add', 'table', ...TABLE);
    nft('add', 'chain', ...TABLE, 'input', '{ type filter hook input priority 0; }');
  }

  // Drops the packets matching match (nft tokens); returns the rule's handle.
  drop(...match) {
    const echoed = nft('--echo', '--handle', 'add', 'rule', ...TABLE, 'input', ...match,
      'counter', 'drop');
    const handle = /# handle (\d+)/.exec(echoed);
    if (!handle) throw new Error(`nft gave no handle: ${echoed}`);
    return Number(handle[1]);
  }

  // Every UDP packet: the media, the data channel and ICE alike.
  dropAllUdp() {
    return this.drop('meta', 'l4proto', 'udp');
  }

  // Every TCP segment but those to or from one of ports: with all UDP gone too, that leaves no
  // way for ICE (ICE over TCP included), while the servers on ports stay reachable.
  dropTcpExcept(ports) {
    const set = `{ ${ports.join(', ')} }`;
    return this.drop('meta', 'l4proto', 'tcp', 'tcp', 'dport', '!=', set, 'tcp', 'sport', '!=', set);
  }

  // percent % of the UDP packets over 400 bytes at random: media packets and their
  // retransmissions, not the small RTCP feedback that asks for them or the sound.
  dropMediaAtRandom(percent) {
    return this.drop('meta', 'l4proto', 'udp', 'meta', 'length', 'gt', '400',
      'numgen', 'random', 'mod', '100', 'lt', String(percent));
  }

  // Polices all UDP to bitsPerSecond, as a link narrower than the stream does: whatever exceeds
  // the rate is dropped (nftables' token bucket, no queue), both directions counted together.
  police(bitsPerSecond) {
    return this.drop('meta', 'l4proto', 'udp', 'limit', 'rate', 'over',
      String(Math.round(bitsPerSecond / 8000)), 'kbytes/second');
  }

  // The packets a rule has dropped so far.
  dropped(handle) {
    const rule = JSON.parse(nft('--json', 'list', 'chain', ...TABLE, 'input')).nftables
      .find((e) => e.rule && e.rule.handle === handle);
    const counter = rule && rule.rule.expr.find((e) => e.counter);
    return counter ? counter.counter.packets : 0;
  }

  remove(handle) {
    nft('delete', 'rule', ...TABLE, 'input', 'handle', String(handle));
  }

  close() {
    try { nft('delete', 'table', ...TABLE); } catch (e) { /* never made, or gone with the namespace */ }
  }
}

// Records the wall-clock time (ms) of every frame the page's video element presents, in
// window.qvFrames; the page's own latency reader uses the same callback and is left alone.
async function recordFrames(page) {
  await page.evaluate(() => {
    window.qvFrames = [];
    const video = document.getElementById('screen');
    const onFrame = (now, metadata) => {
      window.qvFrames.push(performance.timeOrigin + (metadata.presentationTime || now));
      video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
  });
}

// The presented frames' times from a wall-clock time on.
const framesSince = (page, from) => page.evaluate((t) => window.qvFrames.filter((f) => f >= t), from);

// The gaps between presented frames over [from, to]: from the last frame before from, and up to
// to, so that a picture still frozen at the end counts; a freeze is a gap over freezeMs.
// frames: every frame time, sorted.
function frameGaps(frames, from, to, freezeMs = FREEZE_MS) {
  const before = frames.filter((t) => t < from);
  const times = [...before.slice(-1), ...frames.filter((t) => t >= from && t <= to), to];
  const gaps = times.slice(1).map((t, i) => t - times[i]);
  const freezes = gaps.filter((g) => g > freezeMs);
  return {
    frames: times.length - 1 - Math.min(before.length, 1),
    maxGap: Math.max(0, ...gaps),
    freezes: freezes.length,
    frozenMs: freezes.reduce((sum, g) => sum + g, 0),
  };
}

// The video receiver's loss and recovery counters, with the page's own key-frame requests.
async function videoReceiver(page) {
  return page.evaluate(async () => {
    const out = { keyFrameRequests: window.qvViewer.keyFrameRequests, at: Date.now() };
    if (!window.qvPc) return out;
    (await window.qvPc.getStats()).forEach((r) => {
      if (r.type !== 'inbound-rtp' || r.kind !== 'video') return;
      for (const key of ['framesDecoded', 'keyFramesDecoded', 'framesDropped', 'packetsReceived',
        'packetsLost', 'bytesReceived', 'nackCount', 'pliCount', 'firCount',
        'retransmittedPacketsReceived', 'freezeCount', 'totalFreezesDuration', 'frameWidth',
        'frameHeight']) {
        out[key] = r[key] || 0;
      }
    });
    return out;
  });
}

// b - a for every counter of two videoReceiver readings.
function rise(a, b) {
  const out = {};
  for (const key of Object.keys(b)) {
    if (typeof b[key] === 'number' && !['frameWidth', 'frameHeight'].includes(key)) {
      out[key] = b[key] - (a[key] || 0);
    }
  }
  return out;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Opens the agent's web UI and waits until its video decodes at width x height and has been
// presented for two seconds without a freeze. Returns { page, decoding, steady }: decoding the
// receiver once it decoded at that size, steady the frame gaps of those two seconds (each null
// when it never came).
async function openSteadyViewer(browser, url, width, height, onPageError = () => {}) {
  // The page asks the desk for its area's size in device pixels: a window of the desk's size at
  // one device pixel per CSS pixel keeps the desk's size.
  const page = await browser.newPage({ viewport: { width, height }, deviceScaleFactor: 1 });
  page.on('pageerror', onPageError);
  await openWebUi(page, url);
  const decoding = await waitFor(async () => {
    const v = await videoReceiver(page);
    return v.framesDecoded >= 30 && v.frameWidth === width && v.frameHeight === height ? v : null;
  }, { timeoutMs: 30000 });
  if (!decoding) return { page, decoding, steady: null };
  await recordFrames(page);
  const steady = await waitFor(async () => {
    const now = Date.now();
    const frames = await framesSince(page, now - 2500);
    const gaps = frameGaps(frames, now - 2000, now);
    return frames[0] < now - 2000 && gaps.maxGap < FREEZE_MS ? gaps : null;
  }, { timeoutMs: 30000, intervalMs: 500 });
  return { page, decoding, steady };
}

// ms of total loss. Returns the packets dropped, the burst's end (wall clock, once the rule is
// gone) and the recovery: the time from the end to the first frame presented after it, or null
// when none came within waitMs.
async function lossBurst(page, loss, ms, waitMs = 5000) {
  const handle = loss.dropAllUdp();
  await sleep(ms);
  const dropped = loss.dropped(handle);
  loss.remove(handle);
  const end = Date.now();
  const first = await waitFor(async () => (await framesSince(page, end))[0], { timeoutMs: waitMs });
  return { dropped, end, recovery: first ? first - end : null };
}

// percent % random loss of the media for ms. Returns the packets dropped, the frame gaps over
// that time and the video receiver's counters' rise.
async function randomLoss(page, loss, percent, ms) {
  const before = await videoReceiver(page);
  const from = Date.now();
  const handle = loss.dropMediaAtRandom(percent);
  await sleep(ms);
  const dropped = loss.dropped(handle);
  loss.remove(handle);
  const to = Date.now();
  const receiver = rise(before, await videoReceiver(page));
  const gaps = frameGaps(await framesSince(page, from - 5000), from, to);
  return { dropped, seconds: (to - from) / 1000, gaps, receiver };
}

// One reading a second for ms: per second, the frames decoded, the video kbit/s received, the
// longest gap between presented frames (ms, reaching back into the previous second), the NACKs
// sent and retransmissions received, and the connection's state. Needs recordFrames.
async function perSecond(page, ms) {
  const seconds = [];
  let last = await videoReceiver(page);
  for (const end = Date.now() + ms; Date.now() < end;) {
    await sleep(1000);
    const now = await videoReceiver(page);
    const span = (now.at - last.at) / 1000;
    const gaps = frameGaps(await framesSince(page, last.at - 5000), last.at, now.at);
    seconds.push({
      at: now.at,
      fps: (now.framesDecoded - last.framesDecoded) / span,
      kbps: ((now.bytesReceived - last.bytesReceived) * 8) / span / 1000,
      maxGap: gaps.maxGap,
      nacks: now.nackCount - last.nackCount,
      retransmitted: now.retransmittedPacketsReceived - last.retransmittedPacketsReceived,
      state: await page.evaluate(() => window.qvPc && window.qvPc.connectionState),
    });
    last = now;
  }
  return seconds;
}

// The time (ms) from from to the first of the seconds from which on every second is good;
// null when the last one is not.
function settledAfter(seconds, from, good) {
  let first = null;
  for (const s of seconds) {
    if (!good(s)) first = null;
    else if (first === null) first = s;
  }
  return first === null ? null : Math.max(0, first.at - 1000 - from);
}

// bitsPerSecond of policing for ms: the packets dropped, when it began, and perSecond's readings.
async function policedFor(page, loss, bitsPerSecond, ms) {
  const handle = loss.police(bitsPerSecond);
  const from = Date.now();
  const seconds = await perSecond(page, ms);
  const dropped = loss.dropped(handle);
  loss.remove(handle);
  return { dropped, from, seconds };
}

module.exports = { PacketLoss, recordFrames, framesSince, frameGaps, videoReceiver, rise, sleep,
  openSteadyViewer, lossBurst, randomLoss, perSecond, settledAfter, policedFor, FREEZE_MS };
