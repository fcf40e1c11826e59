// One end-to-end measurement (run by run.sh inside a network namespace): Chromium opens the
// agent's web UI, which decodes the desk's stamp in every presented frame; after a warm-up this
// collects at least 300 latency samples and, over the same span, the agent's CPU time and RSS
// from /proc. With the agent's frame trace (QV_FRAME_TRACE) it also splits each frame's way from
// the desk's stamp to the screen into stages: the agent's grab, encode and hand-over to the
// packetiser (by the ring's frame number, which is the stamp's frame counter), then the browser's
// receive, decode, hand-over for composition and expected display (requestVideoFrameCallback).
// All of them are wall-clock times on one machine: the agent's CLOCK_REALTIME and the page's
// performance.timeOrigin + performance.now(), whose offset against Date.now() is printed.
// The variant leaves out the page's jitterBufferTarget, the playout-delay header extension (by
// taking it out of the browser's offer), both, or neither ("all").
// usage: node latency.js <agent URL> <agent pid> <WxH> <encode-only CPU ms/frame> <fps>
//          [trace file] [all|no-playout-delay|no-jitter-target|neither]
const fs = require('fs');
const { launchChromium, waitFor, waitForAgent, openWebUi } = require('../../tests/e2e/lib/chromium');
const { cpuSeconds } = require('./proc');

const [agent, pid, size, encodeOnlyMs, fps, traceFile, variant = 'all'] = process.argv.slice(2);
const PLAYOUT_DELAY_URI = 'http://www.webrtc.org/experiments/rtp-hdrext/playout-delay';
const SAMPLES = 300;
const WARM_UP_MS = 3000;

// A field of /proc/<pid>/status or smaps_rollup, in MiB.
function procMiB(file, field) {
  const text = fs.readFileSync(`/proc/${pid}/${file}`, 'utf8');
  return Number(new RegExp(`${field}:\\s+(\\d+)`).exec(text)[1]) / 1024;
}

const rssMiB = () => procMiB('status', 'VmRSS');

// What the resident set is made of: the agent's own memory, the libraries' code (shared with
// other processes) and the pages of the desk's frame ring that the agent has read in place.
function rssBreakdown() {
  const part = (field) => procMiB('status', field).toFixed(1);
  return `private ${part('RssAnon')} + libraries ${part('RssFile')} + desk's shared memory ` +
    `${part('RssShmem')} MiB; PSS ${procMiB('smaps_rollup', 'Pss').toFixed(1)} MiB`;
}

// Runs in the page before its own scripts: takes what the variant leaves out away from it.
function leaveOut({ variant, uri }) {
  if (variant === 'no-jitter-target' || variant === 'neither') {
    Object.defineProperty(RTCRtpReceiver.prototype, 'jitterBufferTarget',
      { configurable: true, get() { return null; }, set(_) {} });
  }
  if (variant === 'no-playout-delay' || variant === 'neither') {
    const createOffer = RTCPeerConnection.prototype.createOffer;
    RTCPeerConnection.prototype.createOffer = async function (...args) {
      const offer = await createOffer.apply(this, args);
      const sdp = offer.sdp.split('\r\n').filter((line) => !line.includes(uri)).join('\r\n');
      return { type: offer.type, sdp };
    };
  }
}

// The agent's trace: frame number -> { grabbed, encoded, sent } in wall-clock ms (first mark).
function readTrace(file) {
  const frames = new Map();
  if (!file || !fs.existsSync(file)) return frames;
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const [stage, frame, micros] = line.split(' ');
    if (!micros) continue;
    const entry = frames.get(Number(frame)) || {};
    if (entry[stage] === undefined) entry[stage] = Number(micros) / 1000;
    frames.set(Number(frame), entry);
  }
  return frames;
}

// Per stage, the p50 and p95 over the frames that have both ends, in ms.
function stageLines(frames, trace) {
  const points = ['stamp', 'grabbed', 'encoded', 'sent', 'received', 'presented', 'displayed'];
  const joined = frames.map((f) => Object.assign({}, f, trace.get(f.frame) || {}));
  const stat = (values) => {
    const ok = values.filter((v) => Number.isFinite(v));
    return ok.length ? `p50 ${percentile(ok, 50).toFixed(1)} p95 ${percentile(ok, 95).toFixed(1)} ms ` +
      `(${ok.length} frames)` : 'no frames';
  };
  const lines = [];
  for (let i = 1; i < points.length; i++) {
    const [from, to] = [points[i - 1], points[i]];
    lines.push(`${(from + ' -> ' + to).padEnd(22)} ${stat(joined.map((f) => f[to] - f[from]))}` +
      `   since stamp ${stat(joined.map((f) => f[to] - f.stamp))}`);
  }
  lines.push(`of received -> presented, decoding: ${stat(joined.map((f) => f.decodeMs))}`);
  return lines;
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

(async () => {
  await waitForAgent(agent);
  const browser = await launchChromium();
  // The page asks the desk for a picture of its own area's size: a window of the desk's size at
  // one device pixel per CSS pixel keeps the size being measured.
  const [width, height] = size.split('x').map(Number);
  const page = await browser.newPage({ viewport: { width, height }, deviceScaleFactor: 1 });
  await page.addInitScript(leaveOut, { variant, uri: PLAYOUT_DELAY_URI });
  await openWebUi(page, `${agent}/`);
  const playing = await waitFor(() => page.evaluate(() => window.qvStats.samples.length > 0),
    { timeoutMs: 20000 });
  if (!playing) throw new Error(`no stamp read: ${JSON.stringify(await page.evaluate(() => window.qvStats))}`);
  await new Promise((resolve) => setTimeout(resolve, WARM_UP_MS));

  const first = await page.evaluate(() => window.qvStats.samples.length);
  const cpu0 = cpuSeconds(pid);
  const t0 = Date.now();
  let rssPeak = rssMiB();
  await waitFor(async () => {
    rssPeak = Math.max(rssPeak, rssMiB());
    return (await page.evaluate(() => window.qvStats.samples.length)) - first >= SAMPLES;
  }, { timeoutMs: 60000, intervalMs: 500 });
  const cores = (cpuSeconds(pid) - cpu0) / ((Date.now() - t0) / 1000);
  const { samples, received, unreadable, last, frames } = await page.evaluate(() => window.qvStats);
  // The page's wall clock against Date.now() (whole ms), the smallest of a few readings.
  const clockOffsetMs = await page.evaluate(() => {
    const offsets = [];
    for (let i = 0; i < 20; i++) offsets.push(performance.timeOrigin + performance.now() - Date.now());
    return offsets.reduce((a, b) => (Math.abs(a) < Math.abs(b) ? a : b));
  });
  const negotiated = await page.evaluate((uri) =>
    window.qvPc.remoteDescription.sdp.includes(uri), PLAYOUT_DELAY_URI);
  const breakdown = rssBreakdown();
  const window_ = samples.slice(first);
  const arrived = received.slice(received.length - window_.length);
  await browser.close();

  const encodeOnlyCores = (Number(encodeOnlyMs) * Number(fps)) / 1000;
  console.log(`${size}@${fps} [${variant}; playout-delay ${negotiated ? 'negotiated' : 'not negotiated'}]`);
  console.log(`${size}@${fps}: glass-to-glass p50 ${percentile(window_, 50).toFixed(1)} ms, ` +
    `p95 ${percentile(window_, 95).toFixed(1)} ms over ${window_.length} frames ` +
    `(${unreadable} unreadable stamps; received ${last.width}x${last.height} at ${last.fps.toFixed(1)} fps)`);
  console.log(`           of which stamp -> frame received by the browser: p50 ` +
    `${percentile(arrived, 50).toFixed(1)} ms, p95 ${percentile(arrived, 95).toFixed(1)} ms`);
  console.log(`           in the browser over the last second: jitter buffer ${last.jitterBufferMs.toFixed(1)} ms ` +
    `per frame, decode ${last.decodeMs.toFixed(1)} ms per frame`);
  console.log(`           agent CPU ${cores.toFixed(3)} cores, RSS ${rssMiB().toFixed(1)} MiB ` +
    `(peak seen ${rssPeak.toFixed(1)} MiB)`);
  console.log(`           resident set: ${breakdown}`);
  if (traceFile) {
    // The page adds a frame's times with each latency sample: the same window.
    const measured = frames.slice(first);
    console.log(`           where the time goes, per frame (page clock - Date.now() ${clockOffsetMs.toFixed(2)} ms):`);
    for (const line of stageLines(measured, readTrace(traceFile))) console.log(`             ${line}`);
  }
  console.log(`           encode-only loop ${encodeOnlyMs} ms/frame = ${encodeOnlyCores.toFixed(3)} cores ` +
    `at ${fps} fps; ratio agent/encode-only ${(cores / encodeOnlyCores).toFixed(2)}`);
  process.exit(0);
})().catch((e) => {
  console.log(`error: ${e.stack || e}`);
  process.exit(1);
});
