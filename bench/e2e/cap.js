// The picture on a link narrower than the stream (run by cap.sh inside a network namespace):
// Chromium plays the busy desk through the agent's web UI while nftables polices all UDP in the
// namespace to a cap (tests/e2e/lib/loss.js), dropping what exceeds it, as a narrow link does.
//   without a cap: the received video rate, the decoded frame rate and whether the connection
//          stayed connected, over the first span;
//   each cap, on a fresh page: the time to settle after the cap is applied (from then on every
//          second has 25 frames decoded and a new frame within each second), the decoded frame
//          rate and freezes (over 1 s without a new frame) over the whole span and once settled,
//          the received rate once settled; then, with the cap lifted, the time until the
//          received rate is back at 90% of the rate without a cap (over 2 s).
// usage: node cap.js <agent URL> <session id> <width> <height> <seconds per span> <cap bit/s>...
const fs = require('fs');
const { launchChromium, waitForAgent } = require('../../tests/e2e/lib/chromium');
const { PacketLoss, videoReceiver, openSteadyViewer, perSecond, settledAfter, policedFor,
  framesSince, frameGaps } = require('../../tests/e2e/lib/loss');

const [agent, session, width, height, seconds, ...caps] = process.argv.slice(2);
const WIDTH = Number(width);
const HEIGHT = Number(height);
const SPAN_MS = Number(seconds) * 1000;
const FREE_MS = 20000;
const LIFTED_MS = 40000;
const FREEZE_MS = 1000;

const sum = (xs, key) => xs.reduce((total, x) => total + x[key], 0);
const mean = (xs, key) => sum(xs, key) / Math.max(1, xs.length);
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

async function viewer(browser) {
  const { page, steady } = await openSteadyViewer(browser, `${agent}/?session_id=${session}`,
    WIDTH, HEIGHT);
  if (!steady) throw new Error(`no steady picture: ${JSON.stringify(await videoReceiver(page))}`);
  return page;
}

async function freezes(page, from, to) {
  return frameGaps(await framesSince(page, from - 5000), from, to, FREEZE_MS);
}

async function free(page) {
  const span = await perSecond(page, FREE_MS);
  const states = [...new Set(span.map((x) => x.state))].join(', ');
  const kbps = mean(span, 'kbps');
  console.log(`busy desk without a cap, ${FREE_MS / 1000} s: ${kbps.toFixed(0)} kbit/s received ` +
    `(largest second ${Math.max(...span.map((x) => x.kbps)).toFixed(0)}), ` +
    `${mean(span, 'fps').toFixed(1)} fps decoded, connection ${states}`);
  return kbps;
}

async function capped(browser, cap) {
  const page = await viewer(browser);
  const full = await free(page);
  const { dropped, from, seconds: span } = await policedFor(page, loss, cap, SPAN_MS);
  const to = span[span.length - 1].at;
  const settled = settledAfter(span, from, (x) => x.fps >= 25 && x.maxGap <= FREEZE_MS);
  const after = settled === null ? [] : span.filter((x) => x.at - 1000 >= from + settled);
  const all = await freezes(page, from, to);
  const late = settled === null ? null : await freezes(page, from + settled, to);
  console.log(`  cap ${cap / 1e6} Mbit/s for ${SPAN_MS / 1000} s: ` +
    `settled ${settled === null ? 'never' : `after ${(settled / 1000).toFixed(1)} s`}; ` +
    `whole span ${mean(span, 'fps').toFixed(1)} fps decoded, ${all.freezes} freezes ` +
    `(${(all.frozenMs / 1000).toFixed(1)} s frozen, longest gap ${all.maxGap.toFixed(0)} ms); ` +
    (late ? `once settled ${mean(after, 'fps').toFixed(1)} fps, ${late.freezes} freezes, ` +
      `${mean(after, 'kbps').toFixed(0)} kbit/s received; ` : '') +
    `${dropped} packets dropped; ${sum(span, 'nacks')} NACKs, ${sum(span, 'retransmitted')} ` +
    `retransmissions received; ${[...new Set(span.map((x) => x.state))].join(', ')}`);
  const lifted = Date.now();
  const back = await perSecond(page, LIFTED_MS);
  const at = back.findIndex((x, i) => i > 0 && (x.kbps + back[i - 1].kbps) / 2 >= 0.9 * full);
  console.log(`  lifted: back at 90% of ${full.toFixed(0)} kbit/s ` +
    `${at < 0 ? `not within ${LIFTED_MS / 1000} s` : `after ${((back[at].at - lifted) / 1000).toFixed(0)} s`}`);
  await page.close();
}

let browser;
let loss;
(async () => {
  await waitForAgent(agent);
  loss = new PacketLoss();
  browser = await launchChromium();
  const loadBefore = load();
  console.log(`${WIDTH}x${HEIGHT}@30, busy desk, caps policing all UDP in the namespace:`);
  for (const cap of caps) await capped(browser, Number(cap));
  console.log(`load average ${loadBefore} before, ${load()} after`);
})()
  .then(() => 0, (e) => { console.log(`error: ${e.stack || e}`); return 1; })
  .then(async (status) => {
    loss?.close();
    await browser?.close().catch(() => {});
    process.exit(status);
  });
