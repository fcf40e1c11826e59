// Browser side of the TURN test (run by turn.sh in the viewer's network namespace, which reaches
// the agent's only through the relay): the page asks the agent for its ICE servers, gets its
// session and shows the picture, and a key press reaches the desk; the connection's path is
// relayed. With wrong credentials the agent's log and the page name the relay's refusal, and
// neither waits for ever.
// usage: node turn.js <agent URL> <session id> <scratch dir> <scenario> <page query> <width> <height>
//        <relay address>
const fs = require('fs');
const path = require('path');
const { launchChromium, waitFor, waitForAgent, openWebUi } = require('./lib/chromium');
const { log, check, fail, finish } = require('./lib/checks');
const { viewerStats, pagePoint } = require('./lib/viewer');
// The page's host candidates as addresses, not mDNS names: in the viewer's namespace Chromium's
// mDNS names never registered, leaving the page without host candidates until its gathering
// timed out (5 s), and the agent cannot resolve them anyway.
const RAW_HOST_CANDIDATES = ['--disable-features=WebRtcHideLocalIpsWithMdns'];

const [agent, session, dir, scenario, pageQuery, width, height, relayAddress] = process.argv.slice(2);
const WIDTH = Number(width);
const HEIGHT = Number(height);
const logText = (name) => { try { return fs.readFileSync(path.join(dir, name), 'utf8'); } catch (e) { return ''; } };
const waitForLog = (name, text, timeoutMs = 20000) =>
  waitFor(() => logText(name).includes(text), { timeoutMs, intervalMs: 200 });

// The page's selected candidate pair: each side's candidate type and address, and the local relay
// protocol. A page that sends through its relay to the agent's own address may see its end as
// peer-reflexive (the relay's address, which the agent saw), so a relayed path is told by the
// relay's address on either end.
async function selectedPath(page) {
  return page.evaluate(async () => {
    const report = await window.qvPc.getStats();
    let pair = null;
    report.forEach((r) => {
      if (r.type === 'transport' && r.selectedCandidatePairId) pair = report.get(r.selectedCandidatePairId);
    });
    if (!pair) return null;
    const local = report.get(pair.localCandidateId);
    const remote = report.get(pair.remoteCandidateId);
    return { local: local.candidateType, localAddress: local.address,
      relayProtocol: local.relayProtocol || null, remote: remote.candidateType,
      remoteAddress: remote.address, state: pair.state };
  });
}

async function openPage(browser) {
  const page = await browser.newPage({ viewport: { width: WIDTH, height: HEIGHT } });
  page.on('pageerror', (e) => log('page error:', e.message));
  await openWebUi(page, `${agent}/?session_id=${session}${pageQuery ? `&${pageQuery}` : ''}`);
  return page;
}

async function relayedSession(browser) {
  const page = await openPage(browser);
  const playing = await waitFor(async () => {
    const s = await viewerStats(page);
    return s.framesDecoded >= 10 && s.frameWidth === WIDTH && s.audioPackets >= 10 ? s : null;
  }, { timeoutMs: 30000 });
  const s = playing || (await viewerStats(page));
  check(!!playing, `the picture decodes and the sound plays through the relay (${s.framesDecoded} frames at ${s.frameWidth}x${s.frameHeight}, ${s.audioPackets} audio packets, ${s.state}, ${s.error})`);
  if (!playing) return;
  const servers = await page.evaluate(() => window.qvPc && window.qvPc.getConfiguration().iceServers);
  const turn = (servers || []).find((s) => [].concat(s.urls).some((u) => u.startsWith('turn:')));
  check(!!turn && !!turn.username && !!turn.credential,
    `the page took the agent's TURN relay for its connection (${turn ? [].concat(turn.urls) : 'none'})`);
  if (scenario === 'relay-page') {
    const policy = await page.evaluate(() => window.qvPc.getConfiguration().iceTransportPolicy);
    check(policy === 'relay', `?relay=1 restricts the page to relayed candidates (${policy})`);
  }
  const route = await selectedPath(page);
  check(route && (route.localAddress === relayAddress || route.remoteAddress === relayAddress),
    `the connection's path is relayed (${JSON.stringify(route)})`);
  if (scenario === 'relay-page') check(route?.local === 'relay', '... the page\'s own end too');
  if (scenario === 'tcp') {
    check(route?.local === 'relay' && route.relayProtocol === 'tcp',
      `... over TCP to the relay (${route?.relayProtocol})`);
  }
  check(logText('agent.log').includes('✓ TURN relay: turn:'), 'the agent logs its relay');
  check(!logText('agent.log').includes('TURN: no relay candidate'), '... and found relayed candidates');

  const deskFrom = logText('desk.log').length;
  const at = await pagePoint(page, 100, 80);
  await page.mouse.click(at.x, at.y);
  await page.keyboard.press('a');
  check(await waitFor(() => /\[INPUT\] key 65 down/.test(logText('desk.log').slice(deskFrom)), { timeoutMs: 5000 }),
    'a key press reaches the desk through the relay');
}

async function wrongCredentials(browser) {
  const page = await openPage(browser);
  check(await waitForLog('agent.log', 'TURN: no relay candidate from turn:'),
    'the agent logs that its relay gave no candidate');
  check(await waitForLog('turn.log', 'credentials are incorrect'), 'the relay refused the credentials');
  // Without the relay the two sides have no path: the page shows the relay's refusal while it
  // connects, and gives up when the agent does.
  const status = () => page.evaluate(() => document.getElementById('status').textContent);
  const refused = await waitFor(async () => ((await status()).includes('401') ? status() : null));
  check(!!refused, `while connecting the page shows the relay's refusal ("${refused}")`);
  const failed = await waitFor(() => page.evaluate(() => window.qvStats.error), { timeoutMs: 45000 });
  check(!!failed && failed.includes('no connection within') && failed.includes('401'),
    `... and then the failure ("${failed}")`);
  const relayOnly = await browser.newPage();
  await openWebUi(relayOnly, `${agent}/?session_id=${session}&relay=1`);
  const error = await waitFor(() => relayOnly.evaluate(() => window.qvStats.error), { timeoutMs: 20000 });
  check(!!error && error.includes('no relayed candidate') && error.includes('401'),
    `restricted to the relay, the page fails at once with the relay's answer ("${error}")`);
  const health = await fetch(`${agent}/health`).then((r) => r.json()).catch((e) => String(e));
  check(health.status === 'ok', `the agent goes on serving (${JSON.stringify(health)})`);
}

let browser;
(async () => {
  await waitForAgent(agent);
  browser = await launchChromium(RAW_HOST_CANDIDATES);
  if (scenario === 'wrong-credentials') await wrongCredentials(browser);
  else await relayedSession(browser);
})()
  .catch(fail)
  .finally(async () => {
    if (browser) await browser.close().catch(() => {});
    finish();
  });
