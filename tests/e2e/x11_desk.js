// Browser side of the X11 desk test (run by x11_desk.sh inside a network namespace): the page
// shows the test client's window, whose stamps it reads (glass-to-glass through X11 capture),
// receives next to no audio while the application is silent, plays the tone the desk records
// once the test starts it, and its click and typed text reach the client as X events: keys, text
// typed without Shift presses, an input method's text, another layout's key, a shortcut, and the
// release of a held key when the page loses the focus or its control channel closes.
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

  await checkTextInput(page);
}

// The number of whole lines so far: a mark that the next line comes after.
const mark = () => events().filter((l) => l !== '').length;

// What the client's key-down lines name from a mark on, Shift left out.
const keysTypedSince = (from) => eventsSince(from).filter((l) => l.startsWith('key-down ') &&
  !l.startsWith('key-down Shift')).map((l) => l.slice(9));

async function typedAs(from, wanted, what) {
  await waitFor(() => keysTypedSince(from).length >= wanted.length, { timeoutMs: 5000 });
  const got = keysTypedSince(from).join(' ');
  check(got === wanted.join(' '), `${what} (${got})`);
}

// Characters as the browser made them, whatever keys made them: text typed with no Shift press
// (as on-screen keyboards and automation type), an input method's text, a key of another layout,
// a shortcut that stays a shortcut, and a Shift the page releases when it loses the focus.
async function checkTextInput(page) {
  let from = mark();
  await page.keyboard.type('echo Hello, World! && ls /');
  await typedAs(from, ['e', 'c', 'h', 'o', 'space', 'H', 'e', 'l', 'l', 'o', 'comma', 'space', 'W',
    'o', 'r', 'l', 'd', 'exclam', 'space', 'ampersand', 'ampersand', 'space', 'l', 's', 'space',
    'slash'], 'text typed without a Shift press reaches the client as typed');

  from = mark();
  await page.keyboard.insertText('\u00e9\u20ac\u00df\u65e5');
  await typedAs(from, ['eacute', 'EuroSign', 'ssharp', 'U65E5'],
    "an input method's text reaches the client, characters the keymap lacks included");

  // A French keyboard's @: AltGr-less on its 0 key.
  from = mark();
  const cdp = await page.context().newCDPSession(page);
  const at = { key: '@', code: 'Digit0', windowsVirtualKeyCode: 48, nativeVirtualKeyCode: 48 };
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', text: '@', ...at });
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...at });
  await typedAs(from, ['at'], "another layout's key types its own character");

  from = mark();
  await page.keyboard.press('Control+KeyC');
  const shortcut = ['key-down Control_L', 'key-down c', 'key-up c', 'key-up Control_L'];
  const keyLines = () => eventsSince(from).filter((l) => l.startsWith('key-'));
  await waitFor(() => keyLines().length >= shortcut.length, { timeoutMs: 5000 });
  check(keyLines().join(', ') === shortcut.join(', '),
    `Control+C stays a shortcut (${keyLines().join(', ')})`);

  from = mark();
  await page.keyboard.down('Shift');
  await waitFor(() => eventsSince(from).includes('key-down Shift_L'), { timeoutMs: 5000 });
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  check(!!(await waitFor(() => eventsSince(from).includes('key-up Shift_L'), { timeoutMs: 5000 })),
    'a Shift held when the page loses the focus is released at the desk');
  await page.keyboard.up('Shift');

  // The agent's own record: a channel that closes while a key is down (the page never says) has
  // it released at the desk. The release comes after the press that follows the mark, so a late
  // release of the Shift before cannot pass for it. The last check: the page's channel is gone.
  from = mark();
  await page.keyboard.down('Shift');
  const pressedAt = () => eventsSince(from).indexOf('key-down Shift_L');
  await waitFor(() => pressedAt() >= 0, { timeoutMs: 5000 });
  await page.evaluate(() => window.qvChannel.close());
  const releasedAfter = () => eventsSince(from).indexOf('key-up Shift_L', pressedAt()) > pressedAt();
  check(!!(await waitFor(releasedAfter, { timeoutMs: 10000 })),
    'a Shift held when the control channel closes is released at the desk by the agent');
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
