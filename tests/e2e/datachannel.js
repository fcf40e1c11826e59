// Browser side of the data-channel video test (run by datachannel.sh inside a network namespace):
// Chromium opens the web UI of an agent whose sessions send their pictures over the data channel.
// usage: node datachannel.js <agent URL> <session id> <profile> <width> <height> <agent pid>
//        <desk log>
//   both profiles: the page switches to its canvas, which takes the desk's size and keeps
//     drawing; key frames larger than one chunk arrive chunked and are put back together; the
//     desk's stamps read back from the canvas; the page got the agent's "screensize" reply and,
//     its area in device pixels having the desk's size already, asked for no resize;
//   office (delta frames): the picture has the desk's colours; pressing a button over the picture
//     turns the desk's pointer red at that very pixel, and the pointer's shape follows the desk's
//     hit test; keys, the wheel (up, down and sideways), the right button and touch reach the
//     desk (its log says what it took) and keys do nothing in the browser; a smaller window gets
//     a smaller picture; the page's end button ends the session, and with it this agent.
const fs = require('fs');
const { launchChromium, waitFor, waitForAgent, openWebUi } = require('./lib/chromium');
const { log, check, fail, finish } = require('./lib/checks');

const [agent, session, profile, width, height, agentPid, deskLog] = process.argv.slice(2);
const WIDTH = Number(width);
const HEIGHT = Number(height);
// The page's area in device pixels: half the desk's size at two device pixels per CSS pixel is
// the desk's size.
const SCALE = 2;

function viewerState(page) {
  return page.evaluate(() => {
    const v = window.qvViewer;
    const canvas = document.getElementById('canvas');
    return {
      mode: v.mode, framesDrawn: v.framesDrawn || 0, chunked: v.chunked || 0, dropped: v.dropped || 0,
      undrawable: v.undrawable || 0, lastError: v.lastError, keyFrameRequests: v.keyFrameRequests,
      canvas: `${canvas.width}x${canvas.height}`, resizesSent: v.resizesSent, lastReply: v.lastReply,
      cursor: v.cursor, ended: v.ended, state: window.qvStats.state, error: window.qvStats.error,
      stamps: window.qvStats.samples.length, latency: window.qvStats.samples.slice(-20),
    };
  });
}

const brief = (s) => JSON.stringify({ ...s, latency: undefined, lastReply: undefined });

// The page point (CSS pixels) over the middle of the picture's pixel (x, y).
function pagePoint(page, x, y) {
  return page.evaluate(([x, y]) => {
    const area = document.getElementById('view').getBoundingClientRect();
    const canvas = document.getElementById('canvas');
    const scale = Math.min(area.width / canvas.width, area.height / canvas.height);
    return {
      x: area.left + (area.width - canvas.width * scale) / 2 + (x + 0.5) * scale,
      y: area.top + (area.height - canvas.height * scale) / 2 + (y + 0.5) * scale,
    };
  }, [x, y]);
}

function pixel(page, x, y) {
  return page.evaluate(([x, y]) => {
    const context = document.getElementById('canvas').getContext('2d');
    return [...context.getImageData(x, y, 1, 1).data.slice(0, 3)];
  }, [x, y]);
}

const near = (got, want, tolerance) => got.every((v, i) => Math.abs(v - want[i]) <= tolerance);

async function openViewer(browser) {
  const page = await browser.newPage({
    viewport: { width: WIDTH / SCALE, height: HEIGHT / SCALE }, deviceScaleFactor: SCALE, hasTouch: true,
  });
  page.on('pageerror', (e) => log('page error:', e.message));
  await openWebUi(page, `${agent}/?session_id=${session}`);
  const drawing = await waitFor(async () => {
    const s = await viewerState(page);
    return s.mode === 'canvas' && s.framesDrawn >= 5 ? s : null;
  }, { timeoutMs: 30000 });
  const s = drawing || (await viewerState(page));
  check(!!drawing, `the page draws the data channel's pictures on its canvas (${brief(s)})`);
  return page;
}

// What holds for either kind of picture.
async function checkPicture(page) {
  let s = await viewerState(page);
  check(s.canvas === `${WIDTH}x${HEIGHT}`, `the canvas has the desk's size ${WIDTH}x${HEIGHT} (${s.canvas})`);
  const drawn = s.framesDrawn;
  const more = await waitFor(async () => {
    const now = await viewerState(page);
    return now.framesDrawn >= drawn + 10 ? now : null;
  }, { timeoutMs: 30000 });
  check(!!more, `... and keeps drawing (${drawn} -> ${(more || (await viewerState(page))).framesDrawn})`);
  s = await viewerState(page);
  check(s.chunked >= 1, `large pictures arrive in chunks and are put back together (${s.chunked})`);
  check(s.dropped === 0 && s.undrawable === 0,
    `every picture is complete and drawable (lost ${s.dropped}, undrawable ${s.undrawable}` +
    `${s.lastError ? `: ${s.lastError}` : ''})`);

  const stamped = await waitFor(async () => {
    const now = await viewerState(page);
    return now.stamps >= 5 ? now : null;
  }, { timeoutMs: 20000 });
  s = stamped || (await viewerState(page));
  // Only that they read: a picture at 3840x2160 takes its time on a loaded machine, while a stamp
  // read wrong (or a clock taken wrong) is off by far more than a minute.
  check(!!stamped && s.latency.every((v) => v > 0 && v < 60000),
    `the desk's stamps read back from the canvas (${s.stamps} samples, last ms: ` +
    `${s.latency.map((v) => v.toFixed(0)).join(' ')})`);

  const size = await waitFor(async () => (await viewerState(page)).lastReply.screensize, { timeoutMs: 5000 });
  check(!!size && size.resizeMode === 'server' && size.width === WIDTH && size.height === HEIGHT,
    `the agent answers "screensize" (${JSON.stringify(size)})`);
  // The area's size in device pixels is the desk's: nothing to ask for (a resize would re-create
  // the desk's ring and the encoder for nothing).
  check(s.resizesSent.length === 0,
    `a page whose area has the picture's size asks for no resize (${JSON.stringify(s.resizesSent)})`);
}

// The desk's title band, (36, 64, 120) red first, seen right of its text.
async function checkColours(page) {
  const title = await pixel(page, WIDTH - 40, 20);
  check(near(title, [36, 64, 120], 16), `the picture has the desk's colours (title band ${title})`);
}

// The desk draws its pointer where the agent's moves put it: a black outline at the hot spot's
// column and, while a button is down, red inside. Small rectangles like this come as raw pixels.
async function checkPointer(page) {
  const x = Math.round(WIDTH * 0.7);
  const y = Math.round(HEIGHT * 0.5);
  const at = await pagePoint(page, x, y);
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  const RED = [230, 40, 40];
  const pressed = await waitFor(async () => {
    const inside = await pixel(page, x + 1, y + 10);
    const outline = await pixel(page, x, y + 10);
    return near(inside, RED, 0) && near(outline, [0, 0, 0], 0) ? { inside, outline } : null;
  }, { timeoutMs: 10000 });
  check(!!pressed, `a press over the picture turns the desk's pointer red at that pixel (${x}, ${y}) ` +
    `(inside ${await pixel(page, x + 1, y + 10)}, outline ${await pixel(page, x, y + 10)})`);
  await page.mouse.up();
  const released = await waitFor(async () => near(await pixel(page, x + 1, y + 10), [255, 255, 255], 0),
    { timeoutMs: 10000 });
  check(released, `... and white again on release (${await pixel(page, x + 1, y + 10)})`);

  // Moves are answered with the desk's hit test, which the desk updates as it takes the move:
  // keep moving a little until the answer is about the place the pointer is at.
  const cursorAt = async (px, py, want) => waitFor(async () => {
    const p = await pagePoint(page, px, py);
    await page.mouse.move(p.x, p.y);
    return (await viewerState(page)).cursor === want;
  }, { timeoutMs: 10000, intervalMs: 200 });
  check(await cursorAt(WIDTH - 60, 20, 'move'), 'over the title band the pointer is "move"');
  check(await cursorAt(WIDTH - 3, Math.round(HEIGHT / 2), 'ew-resize'), '... over the right border "ew-resize"');
  check(await cursorAt(x, y, 'default'), '... and over the window "default"');
}

// The desk's log from a mark on: it prints every input event it takes.
const deskText = () => fs.readFileSync(deskLog, 'utf8');
const deskLogHas = (from, line) => waitFor(() => deskText().slice(from).includes(line), { timeoutMs: 10000 });

// Keys, the wheel, the right button and a finger, at the pointer's place (x, y) of checkPointer.
async function checkOtherInput(page) {
  const x = Math.round(WIDTH * 0.7);
  const y = Math.round(HEIGHT * 0.5);
  let from = deskText().length;
  await page.keyboard.press('KeyA');
  await page.keyboard.press('Tab');
  check(await deskLogHas(from, '[INPUT] key 65 down') && await deskLogHas(from, '[INPUT] key 65 up') &&
    await deskLogHas(from, '[INPUT] key 9 up'), 'keys reach the desk as key codes');
  const focused = await page.evaluate(() => document.activeElement?.closest('#view')?.id);
  check(focused === 'view', `... and do nothing in the browser: Tab leaves the focus on the picture (${focused})`);

  from = deskText().length;
  await page.mouse.wheel(0, 100);
  check(await deskLogHas(from, '[INPUT] wheel -120 at'), 'turning the wheel towards the viewer scrolls the desk down');
  await page.mouse.wheel(0, -100);
  check(await deskLogHas(from, '[INPUT] wheel 120 at'), '... and away from the viewer up');
  // Sideways turns reach the desk as its horizontal wheel, and in order behind them nothing that
  // scrolls it up or down.
  from = deskText().length;
  await page.mouse.wheel(100, 0);
  check(await deskLogHas(from, '[INPUT] hwheel 120 at'), 'a sideways turn to the right reaches the desk as the horizontal wheel');
  await page.mouse.wheel(-100, 0);
  check(await deskLogHas(from, '[INPUT] hwheel -120 at'), '... one to the left too');
  check(!deskText().slice(from).includes('[INPUT] wheel '), '... and neither scrolls the desk up or down');

  from = deskText().length;
  const at = await pagePoint(page, x, y);
  await page.mouse.click(at.x, at.y, { button: 'right' });
  check(await deskLogHas(from, `[INPUT] button 2 down at (${x}, ${y})`) &&
    await deskLogHas(from, `[INPUT] button 2 up at (${x}, ${y})`), `the right button at (${x}, ${y})`);

  // A finger drags the desk's pointer by its own way, at two picture pixels per CSS pixel; the
  // agent answers with where the pointer is now.
  const cdp = await page.context().newCDPSession(page);
  const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
  const start = { x: 300, y: 300 };
  await touch('touchStart', [start]);
  for (let i = 1; i <= 10; i++) await touch('touchMove', [{ x: start.x + 5 * i, y: start.y + 2 * i }]);
  await touch('touchEnd', []);
  const want = { x: x + 100, y: y + 40 };
  const moved = await waitFor(async () => {
    const reply = (await viewerState(page)).lastReply.mousetouchmove;
    return reply && reply.x === want.x && reply.y === want.y;
  }, { timeoutMs: 10000 });
  check(moved, `a finger's drag moves the pointer relatively, to (${want.x}, ${want.y}) ` +
    `(${JSON.stringify((await viewerState(page)).lastReply.mousetouchmove)})`);
  from = deskText().length;
  await page.touchscreen.tap(start.x, start.y);
  check(await deskLogHas(from, `[INPUT] button 1 down at (${want.x}, ${want.y})`) &&
    await deskLogHas(from, `[INPUT] button 1 up at (${want.x}, ${want.y})`), '... and a tap clicks where the pointer is');
}

// A smaller window: the page asks for the smaller size and the desk's picture follows.
async function checkResize(page) {
  const [w, h] = [1280, 720];
  await page.setViewportSize({ width: w / SCALE, height: h / SCALE });
  const followed = await waitFor(async () => {
    const s = await viewerState(page);
    return s.canvas === `${w}x${h}` ? s : null;
  }, { timeoutMs: 20000 });
  const s = followed || (await viewerState(page));
  const last = s.resizesSent.at(-1);
  check(last && last.width === w && last.height === h, `a smaller window asks for ${w}x${h} (${JSON.stringify(s.resizesSent)})`);
  check(!!followed, `... and the picture follows (${s.canvas})`);
  const drawn = s.framesDrawn;
  const stamps = s.stamps;
  const going = await waitFor(async () => {
    const now = await viewerState(page);
    return now.framesDrawn >= drawn + 5 && now.stamps > stamps ? now : null;
  }, { timeoutMs: 20000 });
  check(!!going, `... and goes on, stamps and all (${brief(going || (await viewerState(page)))})`);
}

function agentEnded() {
  try {
    const stat = fs.readFileSync(`/proc/${agentPid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch (e) {
    return true;
  }
}

// The end button draws its sign itself (a character would need a font that has it) and is found
// by its name, as a screen reader finds it.
async function checkTerminate(page) {
  const shown = await page.evaluate(() => {
    const button = document.getElementById('end');
    const sign = button.querySelector('svg')?.getBoundingClientRect();
    return { text: button.textContent.trim(), sign: !!sign && sign.width > 0 && sign.height > 0 };
  });
  check(shown.text === '' && shown.sign, `the end button shows a drawn sign and no text (${JSON.stringify(shown)})`);
  await page.getByRole('button', { name: 'End the session' }).click();
  const ended = await waitFor(async () => agentEnded(), { timeoutMs: 15000, intervalMs: 200 });
  const s = await viewerState(page);
  check(s.ended && ended, `the end button ends the session and the agent (${ended ? 'ended' : 'still running'})`);
}

let browser;
(async () => {
  await waitForAgent(agent);
  browser = await launchChromium();
  const page = await openViewer(browser);
  await checkPicture(page);
  if (profile === 'office') {
    await checkColours(page);
    await checkPointer(page);
    await checkOtherInput(page);
    await checkResize(page);
    await checkTerminate(page);
  }
})()
  .catch(fail)
  .finally(async () => {
    await browser?.close().catch(() => {});
    finish();
  });
