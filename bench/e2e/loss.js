// The picture on a lossy link (run by loss.sh inside a network namespace): Chromium plays the
// desk through the agent's web UI while nftables drops packets on the namespace's input hook,
// which loses them in both directions (tests/e2e/lib/loss.js).
//   burst: 500 ms without any UDP, several times on one page; the recovery is the time from the
//          rule's removal to the first frame the page presents after it;
//   random loss: a share of the UDP packets over 400 bytes (the media and their retransmissions,
//          not the RTCP feedback or the sound) for a span, each level on a fresh page; a freeze
//          is a gap of over 500 ms between frames presented (requestVideoFrameCallback). A level
//          of 0% shows what the machine presents without loss: on two busy cores the page's
//          compositor falls behind the decoder, and that is no fault of the link.
// usage: node loss.js <agent URL> <session id> <width> <height> <seconds per level> <bursts>
//        <percent>...
const fs = require('fs');
const { launchChromium, waitFor, waitForAgent } = require('../../tests/e2e/lib/chromium');
const { PacketLoss, videoReceiver, rise, sleep, openSteadyViewer, lossBurst, randomLoss } =
  require('../../tests/e2e/lib/loss');

const [agent, session, width, height, seconds, bursts, ...percents] = process.argv.slice(2);
const WIDTH = Number(width);
const HEIGHT = Number(height);
const BURST_MS = 500;
const BETWEEN_BURSTS_MS = 4000;

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

// What the browser's receiver did about the loss, from the rise of its counters.
const feedback = (d) => `${d.nackCount} NACKs, ${d.retransmittedPacketsReceived} retransmitted ` +
  `packets received, ${d.pliCount} PLIs, ${d.keyFrameRequests} key-frame requests from the page, ` +
  `${d.keyFramesDecoded} key frames decoded`;

async function viewer(browser) {
  const { page, steady } = await openSteadyViewer(browser, `${agent}/?session_id=${session}`,
    WIDTH, HEIGHT);
  if (!steady) throw new Error(`no steady picture: ${JSON.stringify(await videoReceiver(page))}`);
  return page;
}

async function burstRuns(browser, loss) {
  const page = await viewer(browser);
  console.log(`${WIDTH}x${HEIGHT}@30, ${BURST_MS} ms of total loss (all UDP), ${bursts} times:`);
  const recoveries = [];
  for (let i = 1; i <= Number(bursts); ++i) {
    const before = await videoReceiver(page);
    const { dropped, recovery } = await lossBurst(page, loss, BURST_MS);
    await sleep(BETWEEN_BURSTS_MS);
    const d = rise(before, await videoReceiver(page));
    if (recovery !== null) recoveries.push(recovery);
    const moving = recovery === null ? 'not within 5 s' : `after ${recovery.toFixed(0)} ms`;
    console.log(`  burst ${i}: picture moving again ${moving} (${dropped} packets dropped; ${feedback(d)})`);
  }
  if (recoveries.length) {
    console.log(`  recovery: p50 ${percentile(recoveries, 50).toFixed(0)} ms, ` +
      `max ${Math.max(...recoveries).toFixed(0)} ms over ${recoveries.length} bursts`);
  }
  await page.close();
}

async function randomLevel(browser, loss, percent) {
  const page = await viewer(browser);
  const { dropped, seconds: s, gaps, receiver: d } = await randomLoss(page, loss, percent,
    Number(seconds) * 1000);
  const connected = await page.evaluate(() => window.qvPc.connectionState);
  console.log(`  ${percent}%: ${gaps.freezes} freezes (${(gaps.frozenMs / 1000).toFixed(1)} s frozen, ` +
    `longest gap ${gaps.maxGap.toFixed(0)} ms), ${(d.framesDecoded / s).toFixed(1)} fps decoded, ` +
    `${(gaps.frames / s).toFixed(1)} presented, ${((d.bytesReceived * 8) / s / 1000).toFixed(0)} kbit/s ` +
    `received; ${dropped} packets dropped; ${feedback(d)}; Chromium's freezeCount ${d.freezeCount}; ` +
    `${connected}`);
  await page.close();
}

let browser;
let loss;
(async () => {
  await waitForAgent(agent);
  loss = new PacketLoss();
  browser = await launchChromium();
  const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const loadBefore = load();
  await burstRuns(browser, loss);
  console.log(`random loss of UDP packets over 400 bytes, both directions, ${seconds} s each:`);
  for (const percent of percents) await randomLevel(browser, loss, Number(percent));
  console.log(`load average ${loadBefore} before, ${load()} after`);
})()
  .then(() => 0, (e) => { console.log(`error: ${e.stack || e}`); return 1; })
  .then(async (status) => {
    loss?.close();
    await browser?.close().catch(() => {});
    process.exit(status);
  });
