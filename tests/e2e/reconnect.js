// Browser side of the reconnection test (run by reconnect.sh inside a network namespace): once
// the page plays the desk, all UDP is dropped for 10 s (both directions, lib/loss.js) and then let
// through again; with it, unless told to leave TCP alone, all TCP but the page's own servers'
// (the agent's HTTP port, the signaling server's), so that ICE over TCP has no way either. The
// page must find by itself that its connection is lost, say "Reconnecting…", start a new session
// the way it connected (the agent's HTTP API, or the signaling server) with a new peer connection
// and close the old one, and play after the lift: frames presented after it carry desk stamps
// newer than any read before it. It must do so without a reload. With TCP left alone the new
// session may already play during the block, over ICE over TCP. Prints the time from the lift to
// the first frame presented after it (the MEASURE line).
// usage: node reconnect.js <scenario: api | signaling> <page URL> <scratch dir> <width> <height>
//        <TCP ports left open, comma-separated, or "all" to leave TCP alone>
const fs = require('fs');
const path = require('path');
const { launchChromium, waitFor, waitForAgent } = require('./lib/chromium');
const { log, check, fail, finish } = require('./lib/checks');
const { PacketLoss, framesSince, sleep, openSteadyViewer } = require('./lib/loss');

const [scenario, pageUrl, dir, width, height, openPorts] = process.argv.slice(2);
const WIDTH = Number(width);
const HEIGHT = Number(height);
const BLOCK_MS = 10000;
const read = (name) => { try { return fs.readFileSync(path.join(dir, name), 'utf8'); } catch (e) { return ''; } };
const count = (text, what) => text.split(what).length - 1;
const CONNECTED = '📡 Connection state changed: connected\n';

// Keeps every text the page's status line shows, and marks the document, so that a reload (which
// would start a new document without the mark) shows.
async function watchPage(page) {
  await page.evaluate(() => {
    window.qvStatusTexts = [];
    window.qvDocumentMark = true;
    const status = document.getElementById('status');
    new MutationObserver(() => window.qvStatusTexts.push(status.textContent))
      .observe(status, { childList: true, characterData: true, subtree: true });
  });
}

async function pageState(page) {
  return page.evaluate(() => ({
    mark: window.qvDocumentMark === true,
    sessions: window.qvStats.sessions,
    reconnects: window.qvStats.reconnects,
    state: window.qvPc && window.qvPc.connectionState,
    oldState: window.qvOldPc && window.qvOldPc.connectionState,
    replaced: window.qvPc !== window.qvOldPc,
    lastDeskFrame: window.qvStats.lastFrame,
    // The current session's offer, answer and first frame, on the wall clock.
    timing: Object.fromEntries(Object.entries(window.qvStats.timing || {})
      .map(([key, t]) => [key, t === null ? null : performance.timeOrigin + t])),
    status: document.getElementById('status').textContent,
    statusTexts: window.qvStatusTexts,
  }));
}

// The page closed its old peer connection while nothing got through, so the agent learns of it
// only from the silence: 30 s without a packet is "failed", and the connection is closed. With
// TCP left alone the browser's close reaches the agent over ICE over TCP: "closed" at once. An
// API session has no more to it; over signaling the new connection is the current one by then,
// so the agent goes on serving it instead of ending.
async function oldConnectionGivenUp(page, from) {
  const end = openPorts === 'all' ? 'closed' : 'failed';
  const since = () => read('agent.log').slice(from);
  // The attempts made during the block may end before it (the page closes them), so the old
  // connection is the one whose "failed" is followed by its Close.
  const gaveUp = await waitFor(() => {
    const text = since();
    const failed = text.indexOf(`📡 Connection state changed: ${end}`);
    return failed >= 0 && text.indexOf('✓ RemoteScreenPeerConn closed', failed) > failed;
  }, { timeoutMs: 60000 });
  check(gaveUp, `the agent gives the old connection up ("${end}", then its Close)`);
  if (scenario === 'signaling') {
    check(since().includes('⚠️ Old connection failed, but a new one is active. Ignoring exit request.') &&
      !/ended with status/.test(read('loop.log')),
      `... as an old one, and the agent goes on (${JSON.stringify(read('loop.log').trim())})`);
  }
  const now = Date.now();
  const moving = await waitFor(async () => (await framesSince(page, now)).length >= 10);
  check(!!moving, '... while the new session plays on');
}

let browser;
let loss;
(async () => {
  const agentUrl = new URL(pageUrl).origin;
  await waitForAgent(agentUrl);
  loss = new PacketLoss();
  browser = await launchChromium();
  // The signaling server's certificate is the test's own: the browser is told to let it pass.
  const trusting = { newPage: (options) => browser.newPage({ ...options, ignoreHTTPSErrors: true }) };
  const { page, steady } = await openSteadyViewer(trusting, pageUrl, WIDTH, HEIGHT,
    (e) => log('page error:', e.message));
  check(!!steady, `the page plays the desk at ${WIDTH}x${HEIGHT} (${JSON.stringify(steady)})`);
  if (!steady) return;
  let navigations = 0;
  page.on('framenavigated', (frame) => { if (frame === page.mainFrame()) navigations++; });
  await watchPage(page);
  await page.evaluate(() => { window.qvOldPc = window.qvPc; });
  const before = await pageState(page);
  const agentConnects = count(read('agent.log'), CONNECTED);
  const agentLogAtBlock = read('agent.log').length;

  const handles = [loss.dropAllUdp()];
  if (openPorts !== 'all') handles.push(loss.dropTcpExcept(openPorts.split(',')));
  const blockedAt = Date.now();
  await sleep(BLOCK_MS);
  const dropped = loss.dropped(handles[0]);
  const atLift = await pageState(page);
  for (const handle of handles) loss.remove(handle);
  const liftedAt = Date.now();
  const tcp = openPorts === 'all' ? 'TCP left alone' : `TCP but to ports ${openPorts} too`;
  log(`${scenario}: dropped all UDP (${tcp}) for ${liftedAt - blockedAt} ms (${dropped} UDP ` +
    `packets); the page then: ` +
    `${JSON.stringify({ ...atLift, statusTexts: undefined })}`);
  check(dropped > 0, `the block dropped ${dropped} packets`);

  const back = await waitFor(async () => {
    const s = await pageState(page);
    const frames = await framesSince(page, liftedAt);
    return s.state === 'connected' && s.reconnects > 0 && frames.length >= 10 &&
      s.lastDeskFrame > atLift.lastDeskFrame ? { ...s, firstAfterLift: frames[0] } : null;
  }, { timeoutMs: 60000 });
  const s = back || (await pageState(page));
  log(`the page after the lift: ${JSON.stringify({ ...s, statusTexts: undefined })}`);
  check(!!back, 'the picture moves again after the lift: frames presented with newer desk stamps ' +
    `(desk frame ${before.lastDeskFrame} before the block, ${atLift.lastDeskFrame} at the lift, ` +
    `${s.lastDeskFrame} now)`);
  check(s.reconnects > 0 && s.sessions > before.sessions,
    `the page started a new session by itself (${s.reconnects} reconnects, sessions ` +
    `${before.sessions} -> ${s.sessions})`);
  check(s.replaced && s.oldState === 'closed',
    `... with a new peer connection, the old one closed (${s.oldState})`);
  check(s.statusTexts.includes('Reconnecting…'),
    `the status line said "Reconnecting…" (${JSON.stringify(s.statusTexts)})`);
  check(s.mark && navigations === 0, `the page was not reloaded (${navigations} navigations)`);
  const connects = count(read('agent.log'), CONNECTED) - agentConnects;
  check(connects > 0, `the agent connected a new connection (${connects})`);
  if (!back) return;
  log(`MEASURE ${scenario}: lift to the first frame presented after it: ` +
    `${(back.firstAfterLift - liftedAt).toFixed(0)} ms (the new session's offer, answer and ` +
    `first frame at ${Object.values(back.timing).map((t) => (t - liftedAt).toFixed(0)).join(', ')} ms ` +
    `from the lift; the block began at ${blockedAt - liftedAt} ms)`);
  await oldConnectionGivenUp(page, agentLogAtBlock);
})()
  .catch(fail)
  .finally(async () => {
    loss?.close();
    await browser?.close().catch(() => {});
    finish();
  });
