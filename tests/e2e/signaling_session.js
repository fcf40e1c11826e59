// Browser side of the signaling test (run by signaling_session.sh inside a network namespace):
// the viewer page, given the signaling server's address, gets its session through the server;
// its end button ends the agent, and the page gets a session from the fresh agent; each of its
// connections has the ICE servers the signaling server gave it, with a TURN credential that the
// relay's secret (the scratch dir's turn-secret) verifies.
// usage: node signaling_session.js <agent URL> <signaling URL> <agent id> <agent credential>
//        <viewer ticket> <session id> <scratch dir>
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { launchChromium, waitFor, waitForAgent, openWebUi } = require('./lib/chromium');
const { log, check, fail, finish } = require('./lib/checks');

const [agentUrl, signalUrl, agentId, credential, ticket, session, dir] = process.argv.slice(2);
const read = (name) => { try { return fs.readFileSync(path.join(dir, name), 'utf8'); } catch (e) { return ''; } };

// The page holds its ticket and never the agent's credential, which is the agent's session token:
// it is opened as a static file, which needs no token.
function pageUrl() {
  const query = new URLSearchParams({ signal: signalUrl, agent: agentId, ticket, session_id: session });
  return `${agentUrl}/static/index.html?${query}`;
}

// The page's current session: its number, figures and decoded frames.
async function viewerState(page) {
  return page.evaluate(async () => {
    const out = { sessions: window.qvStats.sessions, error: window.qvStats.error,
      timing: window.qvStats.timing, status: document.getElementById('status').textContent };
    if (!window.qvPc) return out;
    (await window.qvPc.getStats()).forEach((r) => {
      if (r.type === 'inbound-rtp' && r.kind === 'video') out.framesDecoded = r.framesDecoded || 0;
      if (r.type === 'inbound-rtp' && r.kind === 'audio') out.audioPackets = r.packetsReceived || 0;
    });
    return out;
  });
}

async function waitForPicture(page, sessions) {
  const state = await waitFor(async () => {
    const s = await viewerState(page);
    return s.sessions === sessions && s.framesDecoded >= 10 && s.audioPackets >= 10 ? s : null;
  }, { timeoutMs: 30000 });
  return state || viewerState(page);
}

// The page's connection got the server's STUN server and TURN relay, the relay's user name naming
// this agent and its password the secret's HMAC of it.
async function checkIceServers(page, when) {
  const servers = await page.evaluate(() => window.qvPc.getConfiguration().iceServers);
  const host = new URL(signalUrl).hostname;
  const turn = servers.find((s) => [].concat(s.urls).some((u) => u.startsWith('turn:'))) || {};
  const secret = read('turn-secret').split('\n')[0];
  const expected = crypto.createHmac('sha1', secret).update(turn.username || '').digest('base64');
  check(servers.some((s) => [].concat(s.urls).includes(`stun:${host}:3478`)) &&
    new RegExp(`^\\d+:${agentId}$`).test(turn.username) && turn.credential === expected,
    `${when}: the page's connection has the signaling server's ICE servers (${JSON.stringify(servers.map((s) => s.urls))}, user ${turn.username})`);
}

let browser;
(async () => {
  await waitForAgent(agentUrl);
  browser = await launchChromium();
  // The test's certificate authority is the agents' only; the browser is told to let it pass.
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 640, height: 480 } });
  const page = await context.newPage();
  page.on('pageerror', (e) => log('page error:', e.message));
  await openWebUi(page, pageUrl());

  let s = await waitForPicture(page, 1);
  check(s.sessions === 1 && s.framesDecoded >= 10,
    `the page plays the desk through the signaling server (${JSON.stringify(s)})`);
  check(/✓ agent ".*" registered/.test(read('signal.log')), 'the agent registered with its credential');
  await checkIceServers(page, 'the first session');

  await page.click('#end');
  const ended = await waitFor(() => /ended with status (\d+)/.exec(read('loop.log')), { timeoutMs: 20000 });
  check(ended && ended[1] === '0', `the end button ends the agent with status 0 (${ended && ended[0]})`);

  s = await waitForPicture(page, 2);
  check(s.sessions === 2 && s.framesDecoded >= 10,
    `the page plays again from the fresh agent (${JSON.stringify(s)})`);
  await checkIceServers(page, 'the session with the fresh agent');
  const registrations = (read('signal.log').match(/✓ agent ".*" registered/g) || []).length;
  check(registrations === 2, `the fresh agent registered again (${registrations} registrations)`);
  const logs = read('signal.log') + read('agent.log');
  const turnSecret = read('turn-secret').split('\n')[0];
  check(!logs.includes(credential) && !logs.includes(ticket) && !logs.includes(turnSecret),
    'no log holds the credential, the ticket or the TURN secret');
})()
  .catch(fail)
  .finally(async () => {
    await browser?.close().catch(() => {});
    finish();
  });
