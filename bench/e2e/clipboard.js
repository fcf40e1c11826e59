// Clipboard latency (run by clipboard.sh inside a network namespace), on one machine's wall clock:
// - paste: from the page's keydown of Control+V (the event's own time stamp) until the
//   application has the whole text (its "paste" line). It holds the page reading its clipboard
//   (navigator.clipboard.readText(), the page may read it here), the "clipboard" commands and
//   the held-back key on the data channel, the agent writing the desk's mailbox and waiting until
//   the desk took the text, the desk owning the X selection, the key through the input ring and
//   XTEST, and the application's request and the desk's answer (incremental above 256 KiB).
// - copy: from the application owning CLIPBOARD (its "copy" line) until the page's writeText()
//   resolved: the desk's XFixes notice and fetch, the mailbox, the agent's "clipboard" replies and
//   the browser's clipboard write.
// Each round uses a new text, so that nothing is compared against a stale copy.
// usage: node clipboard.js <agent URL> <session id> <the desk's scratch directory> <rounds>
const fs = require('fs');
const os = require('os');
const path = require('path');
const { launchChromium, waitFor, waitForAgent, openWebUi } = require('../../tests/e2e/lib/chromium');

const [agent, session, dir, roundsText] = process.argv.slice(2);
const ROUNDS = Number(roundsText);
const SIZES = [1024, 100 * 1024];
const eventsFile = path.join(dir, 'events');
const clipFile = path.join(dir, 'clip');
const events = () => fs.readFileSync(eventsFile, 'utf8').split('\n');

function textOf(bytes, round) {
  const head = `round ${round} `;
  return head + 'x'.repeat(bytes - head.length);
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
}

function summary(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  return `p50 ${percentile(sorted, 50).toFixed(1)} ms, p95 ${percentile(sorted, 95).toFixed(1)} ms, ` +
    `max ${sorted[sorted.length - 1].toFixed(1)} ms (${sorted.length} rounds)`;
}

// The application's next line that starts with prefix after line from, as [bytes, micros].
async function nextLine(prefix, from) {
  const line = await waitFor(() => events().slice(from).find((l) => l.startsWith(prefix)),
    { timeoutMs: 10000, intervalMs: 20 });
  if (!line) throw new Error(`the application never logged "${prefix}"`);
  const [, bytes, micros] = line.split(' ');
  return [Number(bytes), Number(micros)];
}

async function paste(page, bytes, round) {
  const text = textOf(bytes, round);
  await page.evaluate((t) => navigator.clipboard.writeText(t), text);
  await page.evaluate(() => {
    window.benchKeyAt = null;
    if (window.benchListening) return;
    window.benchListening = true;
    // The event's own time stamp: when the browser made it, whichever listener reads it.
    window.addEventListener('keydown', (e) => {
      if (e.code === 'KeyV' && e.isTrusted) window.benchKeyAt = performance.timeOrigin + e.timeStamp;
    }, { capture: true });
  });
  const from = events().length;
  await page.keyboard.press('Control+V');
  const [got, micros] = await nextLine('paste ', from);
  if (got !== bytes) throw new Error(`pasted ${got} bytes of ${bytes}`);
  if (fs.readFileSync(`${clipFile}.pasted`, 'utf8') !== text) throw new Error('pasted another text');
  const keyAt = await page.evaluate(() => window.benchKeyAt);
  if (keyAt === null) throw new Error('the page saw no key');
  return micros / 1000 - keyAt;
}

async function copy(page, bytes, round) {
  const text = textOf(bytes, round);
  fs.writeFileSync(clipFile, text);
  const before = await page.evaluate(() => window.qvViewer.clipboard.written);
  const from = events().length;
  await page.keyboard.press('F8');
  const [, micros] = await nextLine('copy ', from);
  const writtenAt = await waitFor(() => page.evaluate((n) => (window.qvViewer.clipboard.written > n
    ? window.qvViewer.clipboard.writtenAt : null), before), { timeoutMs: 10000, intervalMs: 20 });
  if (!writtenAt) throw new Error('the copy never reached the browser');
  if ((await page.evaluate(() => navigator.clipboard.readText())) !== text) throw new Error('copied another text');
  return writtenAt - micros / 1000;
}

async function run(browser) {
  const page = await browser.newPage({ viewport: { width: 640, height: 480 } });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(agent).origin });
  await openWebUi(page, `${agent}/?session_id=${session}`);
  await waitFor(() => page.evaluate(() => window.qvStats.state === 'connected'), { timeoutMs: 20000 });
  await page.mouse.click(100, 100);
  await waitFor(() => events().includes('focus'), { timeoutMs: 5000 });
  console.log(`machine: ${os.cpus().length} cores, load ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
  for (const bytes of SIZES) {
    const pastes = [];
    const copies = [];
    for (let round = 0; round < ROUNDS; ++round) {
      pastes.push(await paste(page, bytes, round));
      copies.push(await copy(page, bytes, round));
    }
    console.log(`${bytes / 1024} KiB paste, Control+V to the application's paste: ${summary(pastes)}`);
    console.log(`${bytes / 1024} KiB copy, the application's copy to the browser's clipboard: ${summary(copies)}`);
  }
}

let browser;
(async () => {
  await waitForAgent(agent);
  browser = await launchChromium([`--unsafely-treat-insecure-origin-as-secure=${new URL(agent).origin}`]);
  await run(browser);
})()
  .then(() => browser.close())
  .catch(async (error) => {
    console.error(error);
    await browser?.close().catch(() => {});
    process.exit(1);
  });
