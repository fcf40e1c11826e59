// Browser side of the clipboard test (run by clipboard_x11.sh inside a network namespace): what
// the application copies (F8) lands in the browser's clipboard, and what the browser's clipboard
// holds is what the application pastes on Control+V: first through the paste event (the page may
// only write the clipboard), then through navigator.clipboard.readText() (it may read it too);
// small texts and large ones, which go in pieces and incrementally on the X side. Bad input from
// the page (a text above 1 MiB, ill-formed text) is refused and crashes nothing.
// usage: node clipboard_x11.js <agent URL> <session id> <the test's directory> <width> <height>
const fs = require('fs');
const path = require('path');
const { launchChromium, waitFor, waitForAgent } = require('./lib/chromium');
const { log, check, fail, finish } = require('./lib/checks');
const { openViewer, pagePoint } = require('./lib/viewer');

const [agent, session, dir, width, height] = process.argv.slice(2);
const eventsFile = path.join(dir, 'events');
const clipFile = path.join(dir, 'clip');
const events = () => fs.readFileSync(eventsFile, 'utf8').split('\n');

// A text of at most bytes bytes of UTF-8 with one-, two-, three- and four-byte characters.
function textOf(bytes, seed) {
  const unit = `${seed} Grüße € 🙂 "quoted" \\ \n`;
  const characters = Array.from(unit.repeat(Math.ceil(bytes / Buffer.byteLength(unit))));
  let size = Buffer.byteLength(characters.join(''));
  while (size > bytes) size -= Buffer.byteLength(characters.pop());
  return characters.join('');
}

async function clipboardStats(page) {
  return page.evaluate(() => ({ ...window.qvViewer.clipboard }));
}

// The application copies text (F8) and the page gets it into the browser's clipboard.
async function applicationCopies(page, text, what) {
  fs.writeFileSync(clipFile, text);
  const before = await clipboardStats(page);
  await page.keyboard.press('F8');
  const after = await waitFor(async () => {
    const s = await clipboardStats(page);
    return s.written > before.written || s.offered > before.offered ? s : null;
  }, { timeoutMs: 10000 });
  const inBrowser = after && after.written > before.written
    ? await page.evaluate(() => navigator.clipboard.readText()) : null;
  check(inBrowser === text, `${what}: the application's copy reaches the browser's clipboard ` +
    `(${Buffer.byteLength(text)} bytes; ${JSON.stringify(after)})`);
}

// The browser's clipboard holds text; Control+V in the picture pastes it into the application,
// the page taking the text from source ('fromPasteEvent' or 'fromRead').
async function browserPastes(page, text, what, source) {
  await page.evaluate((t) => navigator.clipboard.writeText(t), text);
  const before = await clipboardStats(page);
  const from = events().length;
  await page.keyboard.press('Control+V');
  const done = await waitFor(() => events().slice(from).find((l) => l.startsWith('paste')),
    { timeoutMs: 10000 });
  const pasted = done && done !== 'paste refused' ? fs.readFileSync(`${clipFile}.pasted`, 'utf8') : null;
  const after = await clipboardStats(page);
  check(pasted === text && after[source] === before[source] + 1,
    `${what}: Control+V pastes the browser's clipboard into the application ` +
    `(${Buffer.byteLength(text)} bytes; the application says "${done}"; ${JSON.stringify(after)})`);
}

// Waits until the page's own view of the permission to read the clipboard is granted.
async function mayRead(page, granted) {
  return waitFor(() => page.evaluate((wanted) => navigator.permissions.query({ name: 'clipboard-read' })
    .then((s) => (s.state === 'granted') === wanted), granted));
}

// A page the browser does not let write the clipboard (served over plain HTTP to an address
// other than loopback, it has no navigator.clipboard) offers the desk's text behind a button,
// whose click copies it.
async function offeredCopy(insecureBrowser, page) {
  const other = await openViewer(insecureBrowser, agent, session, { width: Number(width), height: Number(height) });
  const before = await clipboardStats(other);
  await applicationCopies(page, 'offered, not written', 'beside a page that may not write');
  const offered = await waitFor(async () => {
    const s = await clipboardStats(other);
    return s.offered > before.offered ? s : null;
  }, { timeoutMs: 10000 });
  check(!!offered && offered.written === before.written,
    `the page that may not write the clipboard offers the text instead (${JSON.stringify(offered)})`);
  await other.click('.clipboard-offer');
  const copied = await waitFor(async () => {
    const s = await clipboardStats(other);
    const shown = await other.evaluate(() => !!document.querySelector('.clipboard-offer'));
    return s.written > before.written && !shown ? s : null;
  }, { timeoutMs: 5000 });
  check(!!copied, `a click on the offer copies the text and removes the offer (${JSON.stringify(copied)})`);
  await other.close();
}

async function run(browser, insecureBrowser) {
  const page = await openViewer(browser, agent, session, { width: Number(width), height: Number(height) });
  const context = page.context();
  const origin = new URL(agent).origin;
  // Read permission lets the test look into the browser's clipboard.
  await context.grantPermissions(['clipboard-write', 'clipboard-read'], { origin });
  const at = await pagePoint(page, 100, 100);
  await page.mouse.click(at.x, at.y);  // the picture takes the keyboard
  await waitFor(() => events().includes('focus'), { timeoutMs: 5000 });

  await applicationCopies(page, 'copied in the application: Grüße 🙂', 'a short text');
  await applicationCopies(page, textOf(300 * 1024, 'desk'), '300 KiB');

  await browserPastes(page, 'read by navigator.clipboard', 'readText()', 'fromRead');
  await browserPastes(page, textOf(1024 * 1024, 'max'), 'readText(), 1 MiB', 'fromRead');

  // Without permission to read, the page takes the text from the paste event.
  await context.clearPermissions();
  await context.grantPermissions(['clipboard-write'], { origin });
  check(await mayRead(page, false), 'the page may no longer read the clipboard');
  await browserPastes(page, 'pasted from the browser ✓', 'the paste event', 'fromPasteEvent');
  await browserPastes(page, textOf(300 * 1024, 'page'), 'the paste event, 300 KiB', 'fromPasteEvent');

  // Bad input straight onto the control channel: nothing of it reaches the desk, and the agent
  // and the clipboard go on.
  await page.evaluate(() => {
    const piece = 'x'.repeat(60000);
    for (let i = 0; i < 18; ++i) {
      window.qvChannel.send(JSON.stringify({ command: 'clipboard', data: { text: piece, more: true } }));
    }
    window.qvChannel.send(JSON.stringify({ command: 'clipboard', data: { text: 'end' } }));
    window.qvChannel.send('{"command":"clipboard","data":{"text":"\\ud800 lone"}}');
    window.qvChannel.send('{"command":"clipboard","data":{"text":7}}');
  });
  const agentLog = path.join(dir, 'agent.log');
  const refused = await waitFor(() => fs.readFileSync(agentLog, 'utf8')
    .includes('[CLIPBOARD] Refused from the viewer: clipboard text of 1080003 bytes is above the limit'),
  { timeoutMs: 10000 });
  check(!!refused, 'a text above 1 MiB from the page is refused with a log line');
  check(!fs.readFileSync(agentLog, 'utf8').includes('xxxxxxxx'), 'the agent logs no clipboard text');
  await browserPastes(page, 'after the bad input', 'after bad input', 'fromPasteEvent');
  await context.grantPermissions(['clipboard-write', 'clipboard-read'], { origin });
  await applicationCopies(page, 'still copying', 'after bad input');

  await offeredCopy(insecureBrowser, page);
}

let browser;
let insecureBrowser;
(async () => {
  await waitForAgent(agent);
  // The asynchronous clipboard is for secure pages only, which a page served over plain HTTP
  // from an address other than loopback is not.
  browser = await launchChromium([`--unsafely-treat-insecure-origin-as-secure=${new URL(agent).origin}`]);
  insecureBrowser = await launchChromium();
  await run(browser, insecureBrowser);
})()
  .catch(fail)
  .finally(async () => {
    await browser?.close().catch(() => {});
    await insecureBrowser?.close().catch(() => {});
    finish();
  });
