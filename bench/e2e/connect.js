// Browser side of bench/e2e/connect.sh: rounds of a fresh page that gets a session over the
// agent's HTTP API; per round the page's gathering (start to offer), offer to answer and offer to
// first decoded frame; p50 and p95 of each.
// usage: node connect.js <agent URL> <session id> <rounds> <case name>
const { launchChromium, waitFor, waitForAgent, openWebUi } = require('../../tests/e2e/lib/chromium');
// The page's host candidates as addresses, not mDNS names: in the viewer's namespace Chromium's
// mDNS names never registered, leaving the page without host candidates until its gathering
// timed out (5 s), and the agent cannot resolve them anyway.
const RAW_HOST_CANDIDATES = ['--disable-features=WebRtcHideLocalIpsWithMdns'];

const [agentUrl, session, roundsText, name] = process.argv.slice(2);
const ROUNDS = Number(roundsText);

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)] : NaN;
};
const figure = (values) => `p50 ${quantile(values, 0.5).toFixed(0)} ms, p95 ${quantile(values, 0.95).toFixed(0)} ms`;

async function round(context) {
  const page = await context.newPage();
  await openWebUi(page, `${agentUrl}/?session_id=${session}`);
  const timing = await waitFor(() => page.evaluate(() => {
    const t = window.qvStats.timing;
    return t?.firstFrameAt ? t : null;
  }), { timeoutMs: 30000, intervalMs: 50 });
  await page.close();
  if (!timing) throw new Error('no first frame');
  return timing;
}

(async () => {
  await waitForAgent(agentUrl);
  const browser = await launchChromium(RAW_HOST_CANDIDATES);
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  const gathering = [];
  const answer = [];
  const frame = [];
  for (let i = 0; i < ROUNDS; ++i) {
    const t = await round(context);
    gathering.push(t.offerAt - t.startedAt);
    answer.push(t.answerAt - t.offerAt);
    frame.push(t.firstFrameAt - t.offerAt);
  }
  console.log(`${name} (${ROUNDS} sessions):`);
  console.log(`  page's gathering before its offer: ${figure(gathering)}`);
  console.log(`  offer to answer:                   ${figure(answer)}`);
  console.log(`  offer to first decoded frame:      ${figure(frame)}`);
  await browser.close();
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
