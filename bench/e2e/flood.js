// The page's half of the control-message flood (run by flood.sh inside a network namespace):
// opens a session with the agent as the viewer does, then sends pointer moves on the "control"
// channel as fast as the channel takes them (the browser's send buffer kept between 256 KiB and
// 1 MiB), each move's position giving its number (y * 1280 + x) for the desk to check the order.
// Prints the send rate and the agent's resident memory, threads and file descriptors before the
// flood, when the channel has drained, and 5 s later.
//
// usage: node flood.js <agent URL> <session id> <agent pid> <messages>
const os = require('os');
const { launchChromium, waitFor, waitForAgent, openWebUi } = require('../../tests/e2e/lib/chromium');
const { processFigures, loadAverage } = require('./proc');

const [agent, session, agentPid, count] = process.argv.slice(2);
const MESSAGES = Number(count);
const WIDTH = 1280;
const SETTLE_MS = 5000;

const agentFigures = () => processFigures(agentPid);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves with the time from the first send until the browser's send buffer is empty.
function flood(page) {
  return page.evaluate(([total, width]) => new Promise((resolve, reject) => {
    const channel = window.qvChannel;
    channel.bufferedAmountLowThreshold = 256 * 1024;
    channel.addEventListener('close', () => reject(new Error('the control channel closed')));
    let sent = 0;
    const start = performance.now();
    const drained = () => {
      if (channel.bufferedAmount === 0) resolve(performance.now() - start);
      else setTimeout(drained, 2);
    };
    const pump = () => {
      while (sent < total && channel.bufferedAmount < 1024 * 1024) {
        const data = { x: sent % width, y: Math.floor(sent / width) };
        channel.send(JSON.stringify({ command: 'mousemove', data }));
        ++sent;
      }
      if (sent === total) {
        channel.removeEventListener('bufferedamountlow', pump);
        drained();
      }
    };
    channel.addEventListener('bufferedamountlow', pump);
    pump();
  }), [MESSAGES, WIDTH]);
}

function describe(label, f) {
  return `${label} ${f.rssMiB.toFixed(1)} MiB, ${f.threads} threads, ${f.fds} fds`;
}

(async () => {
  await waitForAgent(agent);
  const browser = await launchChromium();
  // A window of the desk's size keeps the desk's size, so positions reach the ring unscaled.
  const page = await browser.newPage({ viewport: { width: WIDTH, height: 720 } });
  await openWebUi(page, `${agent}/?session_id=${session}`);
  const open = await waitFor(() => page.evaluate(
    () => window.qvChannel?.readyState === 'open' && window.qvStats.state === 'connected'),
  { timeoutMs: 20000 });
  if (!open) throw new Error(`the session never opened: ${JSON.stringify(await page.evaluate(() => window.qvStats))}`);
  await sleep(2000);

  const load = loadAverage();
  const before = agentFigures();
  const ms = await flood(page);
  // The channel has handed everything to SCTP; the agent may still be taking the last ones.
  await sleep(1000);
  const after = agentFigures();
  await sleep(SETTLE_MS);
  const settled = agentFigures();
  await browser.close();

  console.log(`  page: ${MESSAGES} sent in ${(ms / 1000).toFixed(2)} s, ` +
    `${Math.round(MESSAGES / (ms / 1000))} messages/s`);
  console.log(`  agent: ${describe('before', before)}; ${describe('after', after)}; ` +
    `${describe(`${SETTLE_MS / 1000} s later`, settled)}`);
  console.log(`  load average (1 min) ${load} at the start, ${loadAverage()} at the end, ` +
    `on ${os.cpus().length} cores`);
  process.exit(0);
})().catch((e) => {
  console.log(`error: ${e.stack || e}`);
  process.exit(1);
});
