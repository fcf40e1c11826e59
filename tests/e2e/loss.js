// Browser side of the loss test (run by loss.sh inside a network namespace): Chromium plays the
// desk through the agent's web UI while nftables loses packets (lib/loss.js).
// usage: node loss.js <agent URL> <session id> <agent log> <scenario> <width> <height>
//   burst:  after 500 ms without any UDP the picture moves again within a second, far from the
//           seconds a key frame requested after unanswered NACKs costs: the lost packets come back
//           as retransmissions (nackCount and retransmittedPacketsReceived rise), and neither a
//           PLI nor the page's key-frame request is needed;
//   random: with 1% of the media packets (UDP over 400 bytes, both directions) lost for 20 s the
//           picture never freezes (no 500 ms without a newly presented frame).
const fs = require('fs');
const { launchChromium, waitFor, waitForAgent } = require('./lib/chromium');
const { log, check, fail, finish } = require('./lib/checks');
const { PacketLoss, framesSince, frameGaps, videoReceiver, rise, sleep, openSteadyViewer,
  lossBurst, randomLoss, FREEZE_MS } = require('./lib/loss');

const [agent, session, agentLog, scenario, width, height] = process.argv.slice(2);
const WIDTH = Number(width);
const HEIGHT = Number(height);
const BURST_MS = 500;
const RECOVERY_BOUND_MS = 1000;
const RANDOM_PERCENT = 1;
const RANDOM_MS = 20000;

const agentPlis = () => fs.readFileSync(agentLog, 'utf8').split('RTCP PLI received').length - 1;

async function steadyViewer(browser) {
  const { page, decoding, steady } = await openSteadyViewer(browser,
    `${agent}/?session_id=${session}`, WIDTH, HEIGHT, (e) => log('page error:', e.message));
  check(!!decoding, `the video decodes at ${WIDTH}x${HEIGHT} (${JSON.stringify(await videoReceiver(page))})`);
  if (decoding) check(!!steady, `... steadily (${JSON.stringify(steady)})`);
  return steady ? page : null;
}

async function burstScenario(page, loss) {
  const before = await videoReceiver(page);
  const plis = agentPlis();
  const { dropped, end, recovery } = await lossBurst(page, loss, BURST_MS);
  check(dropped > 0, `the burst dropped ${dropped} packets`);
  check(recovery !== null && recovery <= RECOVERY_BOUND_MS,
    `the picture moves again within ${RECOVERY_BOUND_MS} ms of the burst's end (${recovery?.toFixed(0)} ms)`);
  await sleep(3000);
  const after = await videoReceiver(page);
  const since = frameGaps(await framesSince(page, end), end + (recovery ?? 0), Date.now());
  check(since.freezes === 0, `... and goes on without a freeze (longest gap ${since.maxGap.toFixed(0)} ms)`);

  const d = rise(before, after);
  log(`video receiver over the burst: ${JSON.stringify(d)}; PLIs in the agent's log: ${agentPlis() - plis}`);
  check(d.nackCount > 0 && d.retransmittedPacketsReceived > 0,
    `the browser asked for the lost packets and got them again (${d.nackCount} NACKs, ` +
    `${d.retransmittedPacketsReceived} retransmitted packets received)`);
  check(d.pliCount === 0 && d.firCount === 0 && d.keyFrameRequests === 0,
    `no key frame was asked for (${d.pliCount} PLI, ${d.firCount} FIR, ` +
    `${d.keyFrameRequests} requests from the page)`);
  check(d.keyFramesDecoded === 0, `... and none decoded (${d.keyFramesDecoded})`);
}

async function randomScenario(page, loss) {
  const plis = agentPlis();
  const { dropped, seconds, gaps, receiver: d } = await randomLoss(page, loss, RANDOM_PERCENT, RANDOM_MS);
  check(dropped > 0, `${RANDOM_PERCENT}% loss dropped ${dropped} media packets in ${seconds.toFixed(1)} s`);
  log(`video receiver over the loss: ${JSON.stringify(d)}; PLIs in the agent's log: ${agentPlis() - plis}`);
  check(gaps.freezes === 0,
    `no freeze: no ${FREEZE_MS} ms without a new frame (longest gap ${gaps.maxGap.toFixed(0)} ms, ` +
    `${(gaps.frames / seconds).toFixed(1)} frames presented/s, ` +
    `${(d.framesDecoded / seconds).toFixed(1)} decoded/s)`);
  check(d.retransmittedPacketsReceived > 0,
    `lost packets came back as retransmissions (${d.nackCount} NACKs, ` +
    `${d.retransmittedPacketsReceived} retransmitted packets received)`);
}

let browser;
let loss;
(async () => {
  await waitForAgent(agent);
  loss = new PacketLoss();
  browser = await launchChromium();
  const page = await steadyViewer(browser);
  if (!page) return;
  if (scenario === 'burst') await burstScenario(page, loss);
  else if (scenario === 'random') await randomScenario(page, loss);
  else throw new Error(`unknown scenario ${scenario}`);
})()
  .catch(fail)
  .finally(async () => {
    loss?.close();
    await browser?.close().catch(() => {});
    finish();
  });
