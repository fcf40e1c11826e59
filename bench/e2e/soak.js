// The browser half of the soak (run by soak.sh inside a network namespace): every 10 s a fresh
// page opens a session with the agent and, once it plays, the previous page closes. Each minute
// it prints the agent's resident memory, threads and file descriptors, with the sessions opened
// so far; at the end the least-squares slope of each per minute, over the whole run and from the
// third minute on (after start-up and the first sessions have filled the pools).
//
// usage: node soak.js <agent URL> <session id> <agent pid> <minutes>
const os = require('os');
const { launchChromium, waitFor, waitForAgent, openWebUi } = require('../../tests/e2e/lib/chromium');
const { processFigures, loadAverage } = require('./proc');

const [agent, session, agentPid, minutesArg] = process.argv.slice(2);
const MINUTES = Number(minutesArg);
const SESSION_EVERY_MS = 10_000;
const WARM_UP_MINUTES = 2;

const agentFigures = () => processFigures(agentPid);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Least-squares slope of y over x.
function slope(points) {
  const n = points.length;
  if (n < 2) return NaN;
  const mx = points.reduce((s, p) => s + p.x, 0) / n;
  const my = points.reduce((s, p) => s + p.y, 0) / n;
  const sxy = points.reduce((s, p) => s + (p.x - mx) * (p.y - my), 0);
  const sxx = points.reduce((s, p) => s + (p.x - mx) ** 2, 0);
  return sxy / sxx;
}

async function openSession(browser) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await openWebUi(page, `${agent}/?session_id=${session}`);
  const playing = await waitFor(() => page.evaluate(() => window.qvStats.samples.length > 0),
    { timeoutMs: 20000 });
  if (!playing) {
    throw new Error(`a session never played: ${JSON.stringify(await page.evaluate(() => window.qvStats))}`);
  }
  return page;
}

(async () => {
  await waitForAgent(agent);
  const browser = await launchChromium();
  const start = Date.now();
  const rows = [{ minute: 0, sessions: 0, ...agentFigures() }];
  console.log(`soak: ${MINUTES} min, a new session every ${SESSION_EVERY_MS / 1000} s`);
  console.log('minute  sessions  rss_MiB  threads  fds  load');
  const print = (r) => console.log(`${String(r.minute).padStart(6)}  ${String(r.sessions).padStart(8)}  ` +
    `${r.rssMiB.toFixed(1).padStart(7)}  ${String(r.threads).padStart(7)}  ${String(r.fds).padStart(3)}  ${loadAverage()}`);
  print(rows[0]);

  let page = null;
  let sessions = 0;
  while (Date.now() - start < MINUTES * 60_000) {
    const round = Date.now();
    const next = await openSession(browser);
    ++sessions;
    if (page) await page.close();
    page = next;
    const minute = Math.floor((Date.now() - start) / 60_000);
    if (minute > rows.at(-1).minute) {
      rows.push({ minute, sessions, ...agentFigures() });
      print(rows.at(-1));
    }
    await sleep(Math.max(0, SESSION_EVERY_MS - (Date.now() - round)));
  }
  await browser.close();

  const settled = rows.filter((r) => r.minute > WARM_UP_MINUTES);
  for (const [key, unit] of [['rssMiB', 'MiB'], ['threads', 'threads'], ['fds', 'fds']]) {
    const all = slope(rows.map((r) => ({ x: r.minute, y: r[key] })));
    const late = slope(settled.map((r) => ({ x: r.minute, y: r[key] })));
    console.log(`slope of ${key}: ${all.toFixed(3)} ${unit}/min over the run, ` +
      `${Number.isNaN(late) ? 'n/a' : late.toFixed(3)} ${unit}/min from minute ${WARM_UP_MINUTES + 1} on`);
  }
  console.log(`${sessions} sessions; on ${os.cpus().length} cores`);
  process.exit(0);
})().catch((e) => {
  console.log(`error: ${e.stack || e}`);
  process.exit(1);
});
