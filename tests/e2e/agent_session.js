// Browser side of the whole-agent test (run by agent_session.sh inside a network namespace):
// Chromium opens the agent's web UI, which asks the agent's HTTP API for a session.
// usage: node agent_session.js <agent URL> <session id> <agent log> <scenario> <width> <height>
//        <fps> <agent pid>
//   stream: video decodes at the desk's size and rate, Opus from the desk's session arrives at
//           50 packets/s, the page reads the desk's stamps and opens its "control" channel, and
//           the agent's /metrics count what it sent;
//           closing the page is "closed" in the agent, which answers a second page;
//   kill:   killing the browser is "disconnected" and then "failed" in the agent, which closes
//           the connection and goes on serving;
//   sessions: ten pages in turn each get a session and close it; no thread is left behind by
//           them and the agent is idle again;
//   control: the page drives the desk: its window's size becomes the desk's size (and the
//           video's), a click and a key press reach the desk's input ring at the right place,
//           the pointer's shape follows the desk's hit-test code, and "terminate" ends the
//           session (the agent, serving the API without a lost-connection callback, exits 0);
//   users:  the desk and the agent run as two users who share only the desk's group: the agent
//           attaches all three of the desk's rings (video, the desk's audio ring) and a click and
//           a key press reach the desk.
const fs = require('fs');
const path = require('path');
const { launchChromium, waitFor, killBrowserProcesses, waitForAgent } = require('./lib/chromium');
const { log, check, fail, finish } = require('./lib/checks');
const { viewerStats, openViewer: openAgentViewer, pagePoint } = require('./lib/viewer');

const [agent, session, agentLog, scenario, width, height, fps, agentPid] = process.argv.slice(2);
const WIDTH = Number(width);
const HEIGHT = Number(height);
const FPS = Number(fps);

// The agent's log from a mark on, so that each phase sees only its own lines.
const logText = () => fs.readFileSync(agentLog, 'utf8');
const mark = () => logText().length;
const logSince = (from) => logText().slice(from);
const waitForLog = (from, text, timeoutMs = 20000) =>
  waitFor(() => logSince(from).includes(text), { timeoutMs, intervalMs: 200 });
const STATE = (name) => `📡 Connection state changed: ${name}\n`;

const openViewer = (browser, viewport = { width: WIDTH, height: HEIGHT }) =>
  openAgentViewer(browser, agent, session, viewport);

// Rates over a few seconds of steady streaming, from the browser's own report timestamps.
async function checkRates(page) {
  const a = await viewerStats(page);
  await new Promise((resolve) => setTimeout(resolve, 4000));
  const b = await viewerStats(page);
  const videoRate = (b.framesDecoded - a.framesDecoded) / ((b.videoAt - a.videoAt) / 1000);
  const audioRate = (b.audioPackets - a.audioPackets) / ((b.audioAt - a.audioAt) / 1000);
  check(b.frameWidth === WIDTH && b.frameHeight === HEIGHT,
    `video at the desk's ${WIDTH}x${HEIGHT} (${b.frameWidth}x${b.frameHeight})`);
  check(videoRate >= FPS * 0.6 && videoRate <= FPS * 1.3,
    `frames decode at about ${FPS}/s (${videoRate.toFixed(1)}/s)`);
  check(audioRate >= 35 && audioRate <= 65, `Opus arrives at about 50 packets/s (${audioRate.toFixed(1)}/s)`);
  const latency = b.latency.map((v) => v.toFixed(0)).join(' ');
  // The desk stamps with the system's clock and the page reads Chromium's own, which was seen
  // up to 8 ms apart from it on a loaded machine: a reading a little below zero is such a gap.
  check(b.stamps > 0 && b.latency.every((v) => v > -50 && v < 2000),
    `the page reads the desk's stamps (${b.stamps} samples, last ms: ${latency})`);
}

// The agent's metrics as name (with labels) to value.
async function scrape(headers) {
  const response = await fetch(`${agent}/metrics`, { headers });
  const text = await response.text();
  const values = new Map();
  for (const line of text.split('\n')) {
    const m = /^([a-z_]+(?:\{[^}]*\})?) (\S+)$/.exec(line);
    if (m) values.set(m[1], Number(m[2]));
  }
  return { status: response.status, type: response.headers.get('content-type'), values };
}

// While the session streams: a scraper needs the session token, and with it reads the frames
// and the sound the session sent, its encode times and the browser's receiver reports.
async function checkMetrics() {
  const refused = await scrape({});
  check(refused.status === 401, `/metrics without the token is refused (${refused.status})`);
  const bearer = { Authorization: `Bearer ${process.env.QV_AGENT_TOKEN}` };
  const first = await scrape(bearer);
  check(first.status === 200 && first.type === 'text/plain; version=0.0.4',
    `/metrics with the token answers (${first.status}, ${first.type})`);
  const m = first.values;
  check(m.get('qv_agent_sessions_active') === 1 && m.get('qv_agent_sessions_total') >= 1,
    `one session is active (${m.get('qv_agent_sessions_active')})`);
  check(m.get('qv_agent_video_frames_sent_total') > 0 && m.get('qv_agent_video_sent_bytes_total') > 0,
    `frames were sent (${m.get('qv_agent_video_frames_sent_total')})`);
  check(m.get('qv_agent_video_encode_seconds_count') > 0,
    `encodes were timed (${m.get('qv_agent_video_encode_seconds_count')})`);
  check(m.get('qv_agent_video_key_frames_sent_total') >= 1,
    `the first picture was a key frame (${m.get('qv_agent_video_key_frames_sent_total')})`);
  check(m.get('qv_agent_audio_frames_sent_total') > 0,
    `sound was sent (${m.get('qv_agent_audio_frames_sent_total')} packets)`);
  // The browser's reports name the agent's sender report once it had one: a second or so.
  let rtt = 0;
  await waitFor(async () => {
    rtt = (await scrape(bearer)).values.get('qv_agent_rtt_seconds');
    return rtt > 0;
  }, { timeoutMs: 15000, intervalMs: 500 });
  check(rtt > 0 && rtt < 1, `the round trip comes from the receiver reports (${rtt} s)`);
}

async function streamScenario(browser) {
  let from = 0;
  const page = await openViewer(browser);
  check(await waitForLog(from, STATE('connected')), 'the agent logs "connected"');
  await checkRates(page);
  await checkMetrics();

  check((await viewerStats(page)).channel === 'open', 'the page\'s "control" channel is open');

  from = mark();
  await page.close({ runBeforeUnload: false });
  check(await waitForLog(from, STATE('closed')), 'closing the page is "closed" in the agent');
  // A closed connection stops its work at once (Close) and gives up after 60 s.
  check(await waitForLog(from, '⚠️ Connection closed - waiting 60s for potential reconnect...'),
    '... which waits for a reconnect');
  check(await waitForLog(from, '✓ RemoteScreenPeerConn closed'), '... and Close runs');
  const health = await fetch(`${agent}/health`).then((r) => r.json()).catch((e) => String(e));
  check(health.status === 'ok', `the agent goes on serving (${JSON.stringify(health)})`);

  from = mark();
  const second = await openViewer(browser);
  check(await waitForLog(from, STATE('connected')), 'a second page gets a session of its own');
  const s = await viewerStats(second);
  check(s.frameWidth === WIDTH, `... and its video decodes (${s.framesDecoded} frames)`);
}

async function killScenario(browser) {
  await openViewer(browser);
  const from = mark();
  log(`killed ${killBrowserProcesses()} browser processes`);
  const killed = Date.now();
  const failed = await waitForLog(from, STATE('failed'), 60000);
  const text = logSince(from);
  const disconnected = text.indexOf(STATE('disconnected'));
  check(disconnected >= 0, 'killing the browser is "disconnected" in the agent');
  check(failed && text.indexOf(STATE('failed')) > disconnected,
    `... and then "failed" (${((Date.now() - killed) / 1000).toFixed(1)} s after the kill)`);
  check(await waitForLog(from, '✓ RemoteScreenPeerConn closed'), '... and Close runs');
  const health = await fetch(`${agent}/health`).then((r) => r.json()).catch((e) => String(e));
  check(health.status === 'ok', `the agent goes on serving (${JSON.stringify(health)})`);
}

// The agent's thread count and CPU time (seconds), from /proc.
function agentUsage() {
  const status = fs.readFileSync(`/proc/${agentPid}/status`, 'utf8');
  const stat = fs.readFileSync(`/proc/${agentPid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return { threads: Number(/Threads:\s+(\d+)/.exec(status)[1]),
    cpu: (Number(fields[11]) + Number(fields[12])) / 100 };  // utime + stime, USER_HZ ticks
}

// The agent's threads by name, "name×count", for a report.
function threadNames() {
  const counts = new Map();
  for (const task of fs.readdirSync(`/proc/${agentPid}/task`)) {
    try {
      const name = fs.readFileSync(`/proc/${agentPid}/task/${task}/comm`, 'utf8').trim();
      counts.set(name, (counts.get(name) || 0) + 1);
    } catch (e) { /* the thread ended meanwhile */ }
  }
  return [...counts].map(([name, n]) => `${name}×${n}`).sort().join(' ');
}

// Cores the agent used over a few seconds in which nobody asks anything of it.
async function idleCores() {
  const a = agentUsage();
  const start = Date.now();
  await new Promise((resolve) => setTimeout(resolve, 3000));
  return (agentUsage().cpu - a.cpu) / ((Date.now() - start) / 1000);
}

// Ten pages in turn each get a session and close it ("closed", then Close). The API lets go of
// an ended connection at the next session request, and GLib and GStreamer start process-wide
// threads with the first session; so after the first session the agent holds one ended
// connection, and after the tenth it must hold no more than that: every thread the nine sessions
// in between started has ended. Its CPU must be back to what it was before the first.
async function sessionsScenario(browser) {
  const SESSIONS = 10;
  const idleBefore = await idleCores();
  let afterFirst = null;
  for (let i = 1; i <= SESSIONS; ++i) {
    const from = mark();
    const page = await openViewer(browser);
    await page.close({ runBeforeUnload: false });
    check(await waitForLog(from, '✓ RemoteScreenPeerConn closed'), `session ${i} ends with Close`);
    if (i === 1) afterFirst = { threads: agentUsage().threads, names: threadNames() };
    log(`after session ${i}: ${agentUsage().threads} threads`);
  }
  // The HTTP server serves each connection on a thread of its own, which ends when the page's
  // keep-alive connection times out (5 s): such a thread may be counted at either moment.
  const threads = await waitFor(() => {
    const now = agentUsage().threads;
    return now <= afterFirst.threads ? now : null;
  }, { timeoutMs: 10000 }) || agentUsage().threads;
  check(threads <= afterFirst.threads,
    `the agent has no more threads than after the first session (${threads}: ${threadNames()}; ` +
    `was ${afterFirst.threads}: ${afterFirst.names})`);
  // A grabber or encoder left running would copy or encode 30 frames a second.
  const idleAfter = await idleCores();
  check(idleAfter < idleBefore + 0.02,
    `the agent is idle again (${(idleAfter * 100).toFixed(1)}% of a core, ` +
    `was ${(idleBefore * 100).toFixed(1)}%)`);
}

const deskLog = path.join(path.dirname(agentLog), 'desk.log');
const deskLogText = () => fs.readFileSync(deskLog, 'utf8');

// The video's size once the page asked for its sent-th size and the video decodes at it.
async function settledVideoSize(page, sent, timeoutMs = 20000) {
  return waitFor(async () => {
    const asked = await page.evaluate((n) => window.qvViewer.resizesSent[n - 1], sent);
    const s = await viewerStats(page);
    return asked && s.frameWidth === asked.width && s.frameHeight === asked.height ? asked : null;
  }, { timeoutMs });
}

async function controlScenario(browser) {
  let from = mark();
  const page = await openViewer(browser, { width: 800, height: 600 });
  let size = await settledVideoSize(page, 1);
  check(!!size, `the desk takes the window's size and the video decodes at it (${JSON.stringify(size)})`);
  check(await waitForLog(from, `✓ Video stream successfully resized to ${size?.width}x${size?.height}`),
    '... after the desk acknowledged the resize');
  const screensize = await page.evaluate(() => window.qvViewer.lastReply.screensize);
  check(screensize?.resizeMode === 'server', `the page got its "screensize" reply (${JSON.stringify(screensize)})`);

  from = mark();
  await page.setViewportSize({ width: 960, height: 540 });
  size = await settledVideoSize(page, 2);
  check(size?.width === 960 && size?.height === 540,
    `resizing the window resizes the desk and the video (${JSON.stringify(size)})`);

  const deskFrom = deskLogText().length;
  const target = { x: 321, y: 207 };
  const at = await pagePoint(page, target.x, target.y);
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await page.mouse.up();
  await page.keyboard.press('a');
  const pressed = `[INPUT] button 1 down at (${target.x}, ${target.y})`;
  check(await waitFor(() => deskLogText().slice(deskFrom).includes(pressed), { timeoutMs: 5000 }),
    `a click over the video reaches the desk at the video's position ("${pressed}")`);
  check(await waitFor(() => /\[INPUT\] key 65 down/.test(deskLogText().slice(deskFrom)), { timeoutMs: 5000 }),
    'a key press reaches the desk with its key code (65)');

  // The desk's hit test: a caption band under the top border, resize borders at the edges. The
  // agent answers a move with the code the desk has left so far, which is a move behind: a
  // second move inside the same region shows the region's code.
  const shapes = [[{ x: 200, y: 20 }, 'move'], [{ x: 2, y: 2 }, 'nwse-resize'],
    [{ x: 400, y: 300 }, 'default'], [{ x: 200, y: 537 }, 'ns-resize']];
  for (const [point, cursor] of shapes) {
    const p = await pagePoint(page, point.x, point.y);
    await page.mouse.move(p.x, p.y);
    await new Promise((resolve) => setTimeout(resolve, 100));
    await page.mouse.move(p.x + 0.5, p.y + 0.5);
    const shown = await waitFor(async () => {
      const c = await page.evaluate(() => window.qvViewer.cursor);
      return c === cursor ? c : null;
    }, { timeoutMs: 3000 });
    check(shown === cursor, `over (${point.x}, ${point.y}) the pointer is "${cursor}"`);
  }

  from = mark();
  await page.click('#end');
  check(await waitForLog(from, '🛑 [DEBUG] Received terminate command from client via DataChannel'),
    '"terminate" reaches the agent');
  check(await waitForLog(from, 'Using FAILSAFE exit.'), '... which ends the session without a callback');
  const exited = await waitFor(() => { try { process.kill(Number(agentPid), 0); return false; } catch (e) { return true; } },
    { timeoutMs: 10000 });
  check(exited, '... and the agent process ends');
}

async function usersScenario(browser) {
  const from = mark();
  const page = await openViewer(browser);
  check(await waitForLog(from, STATE('connected')), 'the agent logs "connected"');
  check(await waitForLog(from, `[AUDIO] Shared memory opened: Local\\QVAudio_${session}\n`),
    'the agent opens the desk\'s audio ring');
  await checkRates(page);

  const deskFrom = deskLogText().length;
  const at = await pagePoint(page, 100, 80);
  await page.mouse.click(at.x, at.y);
  await page.keyboard.press('a');
  const pressed = '[INPUT] button 1 down at (100, 80)';
  check(await waitFor(() => deskLogText().slice(deskFrom).includes(pressed), { timeoutMs: 5000 }),
    `a click reaches the desk ("${pressed}")`);
  check(await waitFor(() => /\[INPUT\] key 65 down/.test(deskLogText().slice(deskFrom)), { timeoutMs: 5000 }),
    'a key press reaches the desk with its key code (65)');
}

let browser;
(async () => {
  await waitForAgent(agent);
  browser = await launchChromium();
  if (scenario === 'stream') await streamScenario(browser);
  else if (scenario === 'kill') await killScenario(browser);
  else if (scenario === 'sessions') await sessionsScenario(browser);
  else if (scenario === 'control') await controlScenario(browser);
  else if (scenario === 'users') await usersScenario(browser);
  else throw new Error(`unknown scenario ${scenario}`);
})()
  .catch(fail)
  .finally(async () => {
    if (scenario !== 'kill') await browser?.close().catch(() => {});
    finish();
  });
