// Browser side of the X11 desk test (run by x11_desk.sh inside a network namespace): the page
// shows the test client's window, whose stamps it reads (glass-to-glass through X11 capture),
// receives next to no audio while the application is silent, plays the tone the desk records
// once the test starts it, and its click and typed text reach the client as X events.
// usage: node x11_desk.js <agent URL> <session id> <client's events file> <width> <height>
//        <file whose creation starts the tone>
const fs = require('fs');
const { launchChromium, waitFor, waitForAgent } = require('./lib/chromium');
const { log, check, fail, finish } = require('./lib/checks');
const { viewerStats, openViewer, pagePoint } = require('./lib/viewer');

const [agent, session, eventsFile, width, height, playFile] = process.argv.slice(2);
const WIDTH = Number(width);
const HEIGHT = Number(height);

const events = () => fs.readFileSync(eventsFile, 'utf8').split('\n');
const eventsSince = (from) => events().slice(from);

async function run(browser) {
  const page = await openViewer(browser, agent, session, { width: WIDTH, height: HEIGHT });

  const stamped = await waitFor(async () => {
    const s = await viewerStats(page);
    return s.stamps >= 30 ? s : null;
  }, { timeoutMs: 15000 });
  const latency = (stamped?.latency || []).map((v) => v.toFixed(0)).join(' ');
  check(!!stamped && stamped.latency.every((v) => v > 0 && v < 2000),
    `the page reads the client's stamps through X11 capture (last ms: ${latency})`);

  // Silence: the agent leaves Opus's DTX packets unsent, so a silent application costs a few
  // packets a second instead of fifty.
  const s0 = await viewerStats(page);
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const s1 = await viewerStats(page);
  const silentRate = (s1.audioBytes - s0.audioBytes) / ((s1.audioAt - s0.audioAt) / 1000);
  const silentPackets = (s1.audioPackets - s0.audioPackets) / ((s1.audioAt - s0.audioAt) / 1000);
  check(silentPackets < 10, `a silent application sends next to no audio ` +
    `(${silentPackets.toFixed(1)} packets/s, ${silentRate.toFixed(0)} B/s of RTP)`);

  // Sound after silence: the energy of what the page plays grows as the tone's would (-6 dBFS:
  // mean square 0.125), not as silence's, from the start of the tone on.
  fs.writeFileSync(playFile, '');
  const a = await viewerStats(page);
  await new Promise((resolve) => setTimeout(resolve, 2000));
  const b = await viewerStats(page);
  const power = (b.audioEnergy - a.audioEnergy) / Math.max(b.audioDuration - a.audioDuration, 1e-6);
  check(power > 0.03, `the client's tone is heard in the page (mean square ${power.toFixed(3)})`);

  const from = events().length;
  const target = { x: 321, y: 207 };
  const at = await pagePoint(page, target.x, target.y);
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await page.mouse.up();
  const pressed = `press 1 ${target.x} ${target.y}`;
  check(!!(await waitFor(() => eventsSince(from).includes(pressed), { timeoutMs: 5000 })),
    `a click over the video reaches the client at the video's position ("${pressed}")`);

  // "Hi, X!" as a person types it on a US keyboard: Shift is a key of its own.
  for (const key of ['Shift+KeyH', 'KeyI', 'Comma', 'Space', 'Shift+KeyX', 'Shift+Digit1']) {
    await page.keyboard.press(key);
  }
  const wanted = ['H', 'i', 'comma', 'space', 'X', 'exclam'];
  const typed = () => eventsSince(from).filter((l) => l.startsWith('key-down ') &&
    !l.startsWith('key-down Shift')).map((l) => l.slice(9));
  await waitFor(() => typed().length >= wanted.length, { timeoutMs: 5000 });
  check(typed().join(' ') === wanted.join(' '),
    `typed text reaches the client as keysyms (${typed().join(' ')})`);
}

let browser;
(async () => {
  await waitForAgent(agent);
  browser = await launchChromium();
  await run(browser);
})()
  .catch(fail)
  .finally(async () => {
    await browser?.close().catch(() => {});
    finish();
  });
