// Browser side of bench/e2e/signaling.sh: alternating rounds of a fresh page that gets its
// session over the HTTP API and one that gets it through the signaling server, each timing its
// offer to its first decoded frame; then rounds of the end button on a signaling page, timing the
// agent's exit (the page hears "agent-gone") to the fresh agent's answer and first frame.
// usage: node signaling.js <agent URL> <signaling URL> <agent id> <agent credential> <viewer ticket>
//        <session id> <rounds>
const { launchChromium, waitFor, waitForAgent, openWebUi } = require('../../tests/e2e/lib/chromium');

const [agentUrl, signalUrl, agentId, token, ticket, session, roundsText] = process.argv.slice(2);
const ROUNDS = Number(roundsText);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor((sorted.length - 1) / 2)] : NaN;
};
const ms = (value) => `${value.toFixed(0)} ms`;

function pageUrl(signaling) {
  // Through the HTTP API the page holds the agent's session token (here its credential). Through
  // the signaling server it holds only its ticket, so it is opened as a static file, which needs
  // no token.
  if (!signaling) return `${agentUrl}/?${new URLSearchParams({ session_id: session, token })}`;
  const query = new URLSearchParams({ session_id: session, signal: signalUrl, agent: agentId, ticket });
  return `${agentUrl}/static/index.html?${query}`;
}

// The page's timing once its sessions-th session has decoded a frame.
async function timingOf(page, sessions) {
  return waitFor(() => page.evaluate((n) => {
    const s = window.qvStats;
    return s.sessions === n && s.timing?.firstFrameAt ? { ...s.timing, goneAt: s.agentGoneAt } : null;
  }, sessions), { timeoutMs: 30000, intervalMs: 50 });
}

async function sessionStart(context, signaling) {
  const page = await context.newPage();
  await openWebUi(page, pageUrl(signaling));
  const timing = await timingOf(page, 1);
  await page.close();
  if (!timing) throw new Error(`no first frame (${signaling ? 'signaling' : 'HTTP API'})`);
  return timing.firstFrameAt - timing.offerAt;
}

(async () => {
  await waitForAgent(agentUrl);
  const browser = await launchChromium();
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 720 } });
  const http = [];
  const signaling = [];
  for (let i = 0; i < ROUNDS; ++i) {
    http.push(await sessionStart(context, false));
    signaling.push(await sessionStart(context, true));
  }
  console.log(`offer to first decoded frame, median of ${ROUNDS}:`);
  console.log(`  HTTP API:  ${ms(median(http))}   (${http.map((v) => v.toFixed(0)).join(' ')})`);
  console.log(`  signaling: ${ms(median(signaling))}   (${signaling.map((v) => v.toFixed(0)).join(' ')})`);
  console.log(`  ratio signaling / HTTP API: ${(median(signaling) / median(http)).toFixed(2)} (goal <= 1.2)`);

  const page = await context.newPage();
  await openWebUi(page, pageUrl(true));
  if (!(await timingOf(page, 1))) throw new Error('the signaling page never played');
  const toAnswer = [];
  const toFrame = [];
  const restarts = Math.max(3, Math.floor(ROUNDS / 2));
  for (let n = 2; n <= restarts + 1; ++n) {
    await page.click('#end');
    const t = await timingOf(page, n);
    if (!t) throw new Error(`no picture after restart ${n - 1}`);
    toAnswer.push(t.answerAt - t.goneAt);
    toFrame.push(t.firstFrameAt - t.goneAt);
  }
  console.log(`agent exit (the page hears "agent-gone") to the fresh agent, median of ${restarts}:`);
  console.log(`  answer:      ${ms(median(toAnswer))}   (${toAnswer.map((v) => v.toFixed(0)).join(' ')})`);
  console.log(`  first frame: ${ms(median(toFrame))}   (${toFrame.map((v) => v.toFixed(0)).join(' ')})`);
  await browser.close();
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
