// Key press to key event (run by keys.sh inside a network namespace): from the page's keydown
// event (its wall-clock time, taken by a listener ahead of the web UI's) to the moment this process
// sees the X test client's key-down line for it in the client's events file (looked at every
// millisecond, so a figure can be late by up to one look). The figure holds the page's handling,
// the data channel, the agent's control handling and input-ring write, the desk's wake-up and
// XTEST injection (and, for characters the keymap lacks, binding a spare key), the X server's
// delivery and the client's lookup and write. Plain letters and characters on spare keys are
// pressed in turn, one at a time, each after the last one's release has arrived.
// usage: node keys.js <agent URL> <session id> <client's events file> <presses>
const fs = require('fs');
const os = require('os');
const { launchChromium, waitFor, waitForAgent } = require('../../tests/e2e/lib/chromium');
const { openViewer } = require('../../tests/e2e/lib/viewer');

const [agent, session, eventsFile, pressesText] = process.argv.slice(2);
const PRESSES = Number(pressesText);
const PAUSE_MS = 20;
// On no key of the desk's US keymap: more of them than spare keys, so spares are bound anew.
const SPARE = ['é', 'è', 'à', 'ç', 'ù', '€', 'ß', 'ö', 'ä', 'ü', 'ñ'];

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

const lines = () => fs.readFileSync(eventsFile, 'utf8').split('\n').filter((l) => l !== '');
// performance.now() on the wall clock: finer than Date.now()'s whole milliseconds.
const wallClock = () => performance.timeOrigin + performance.now();

// Resolves with the time the first line from index `from` on that starts with prefix appears.
function lineAppears(from, prefix, timeoutMs = 5000) {
  return new Promise((resolve, reject) => {
    const deadline = wallClock() + timeoutMs;
    const look = () => {
      const now = wallClock();
      if (lines().slice(from).some((l) => l.startsWith(prefix) && !l.startsWith('key-down Shift'))) {
        resolve(now);
      } else if (now > deadline) {
        reject(new Error(`no "${prefix}" line in time`));
      } else {
        setTimeout(look, 1);
      }
    };
    look();
  });
}

// Looks for the line from before the press on, so that the first look is not held up by the press's
// own round trip to the browser.
async function press(page, cdp, i) {
  const from = lines().length;
  const letter = i % 2 === 0;
  const key = `Key${String.fromCharCode(65 + ((i >> 1) % 26))}`;
  const text = SPARE[(i >> 1) % SPARE.length];
  const spareKey = { code: 'Digit2', windowsVirtualKeyCode: 50, nativeVirtualKeyCode: 50 };
  const down = lineAppears(from, 'key-down ');
  if (letter) {
    await page.keyboard.down(key);
  } else {
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: text, text, ...spareKey });
  }
  const seen = await down;
  const pressed = await page.evaluate(() => window.keyTimes[window.keyTimes.length - 1]);
  const up = lineAppears(from, 'key-up ');
  if (letter) {
    await page.keyboard.up(key);
  } else {
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: text, ...spareKey });
  }
  await up;
  await new Promise((resolve) => setTimeout(resolve, PAUSE_MS));
  return { kind: letter ? 'letter' : 'spare', ms: seen - pressed };
}

async function run(browser) {
  const page = await openViewer(browser, agent, session, { width: 1280, height: 720 });
  await page.evaluate(() => {
    window.keyTimes = [];
    window.addEventListener('keydown',
      () => window.keyTimes.push(performance.timeOrigin + performance.now()), true);
  });
  const cdp = await page.context().newCDPSession(page);
  // The client asks for keymap changes from its first key on.
  const from = lines().length;
  await page.keyboard.press('Space');
  await lineAppears(from, 'key-up space');
  const results = [];
  for (let i = 0; i < PRESSES; ++i) results.push(await press(page, cdp, i));
  console.log(`key press in the page to the X client's key event, 1280x720 (load ` +
    `${os.loadavg().map((v) => v.toFixed(2)).join(' ')}; looked at every 1 ms):`);
  for (const [kind, label] of [['letter', 'letters on their keys'],
    ['spare', 'characters on spare keys']]) {
    const ms = results.filter((r) => r.kind === kind).map((r) => r.ms);
    const f = (v) => v.toFixed(1);
    console.log(`  ${label.padEnd(26)} p50 ${f(percentile(ms, 50))} ms, ` +
      `p95 ${f(percentile(ms, 95))} ms, max ${f(Math.max(...ms))} ms over ${ms.length} presses`);
  }
}

let browser;
(async () => {
  await waitForAgent(agent);
  browser = await launchChromium();
  await run(browser);
})()
  .catch((e) => {
    console.error(e);
    process.exitCode = 1;
  })
  .finally(() => browser?.close().catch(() => {}));
