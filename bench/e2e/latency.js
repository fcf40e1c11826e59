// One end-to-end measurement (run by run.sh inside a network namespace): Chromium opens the
// agent's web UI, which decodes the desk's stamp in every presented frame; after a warm-up this
// collects at least 300 latency samples and, over the same span, the agent's CPU time and RSS
// from /proc.
// usage: node latency.js <agent URL> <agent pid> <WxH> <encode-only CPU ms/frame> <fps>
const fs = require('fs');
const { execSync } = require('child_process');
const { launchChromium, waitFor, waitForAgent } = require('../../tests/e2e/lib/chromium');

const [agent, pid, size, encodeOnlyMs, fps] = process.argv.slice(2);
const SAMPLES = 300;
const WARM_UP_MS = 3000;
const TICKS = Number(execSync('getconf CLK_TCK'));

function cpuSeconds() {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS;  // utime + stime
}

// A field of /proc/<pid>/status or smaps_rollup, in MiB.
function procMiB(file, field) {
  const text = fs.readFileSync(`/proc/${pid}/${file}`, 'utf8');
  return Number(new RegExp(`${field}:\\s+(\\d+)`).exec(text)[1]) / 1024;
}

const rssMiB = () => procMiB('status', 'VmRSS');

// What the resident set is made of: the agent's own memory, the libraries' code (shared with
// other processes) and the pages of the desk's frame ring that the agent has read in place.
function rssBreakdown() {
  const part = (field) => procMiB('status', field).toFixed(1);
  return `private ${part('RssAnon')} + libraries ${part('RssFile')} + desk's shared memory ` +
    `${part('RssShmem')} MiB; PSS ${procMiB('smaps_rollup', 'Pss').toFixed(1)} MiB`;
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

(async () => {
  await waitForAgent(agent);
  const browser = await launchChromium();
  // The page asks the desk for a picture of its own area's size: a window of the desk's size at
  // one device pixel per CSS pixel keeps the size being measured.
  const [width, height] = size.split('x').map(Number);
  const page = await browser.newPage({ viewport: { width, height }, deviceScaleFactor: 1 });
  await page.goto(`${agent}/`);
  const playing = await waitFor(() => page.evaluate(() => window.qvStats.samples.length > 0),
    { timeoutMs: 20000 });
  if (!playing) throw new Error(`no stamp read: ${JSON.stringify(await page.evaluate(() => window.qvStats))}`);
  await new Promise((resolve) => setTimeout(resolve, WARM_UP_MS));

  const first = await page.evaluate(() => window.qvStats.samples.length);
  const cpu0 = cpuSeconds();
  const t0 = Date.now();
  let rssPeak = rssMiB();
  await waitFor(async () => {
    rssPeak = Math.max(rssPeak, rssMiB());
    return (await page.evaluate(() => window.qvStats.samples.length)) - first >= SAMPLES;
  }, { timeoutMs: 60000, intervalMs: 500 });
  const cores = (cpuSeconds() - cpu0) / ((Date.now() - t0) / 1000);
  const { samples, received, unreadable, last } = await page.evaluate(() => window.qvStats);
  const breakdown = rssBreakdown();
  const window_ = samples.slice(first);
  const arrived = received.slice(received.length - window_.length);
  await browser.close();

  const encodeOnlyCores = (Number(encodeOnlyMs) * Number(fps)) / 1000;
  console.log(`${size}@${fps}: glass-to-glass p50 ${percentile(window_, 50).toFixed(1)} ms, ` +
    `p95 ${percentile(window_, 95).toFixed(1)} ms over ${window_.length} frames ` +
    `(${unreadable} unreadable stamps; received ${last.width}x${last.height} at ${last.fps.toFixed(1)} fps)`);
  console.log(`           of which stamp -> frame received by the browser: p50 ` +
    `${percentile(arrived, 50).toFixed(1)} ms, p95 ${percentile(arrived, 95).toFixed(1)} ms`);
  console.log(`           in the browser over the last second: jitter buffer ${last.jitterBufferMs.toFixed(1)} ms ` +
    `per frame, decode ${last.decodeMs.toFixed(1)} ms per frame`);
  console.log(`           agent CPU ${cores.toFixed(3)} cores, RSS ${rssMiB().toFixed(1)} MiB ` +
    `(peak seen ${rssPeak.toFixed(1)} MiB)`);
  console.log(`           resident set: ${breakdown}`);
  console.log(`           encode-only loop ${encodeOnlyMs} ms/frame = ${encodeOnlyCores.toFixed(3)} cores ` +
    `at ${fps} fps; ratio agent/encode-only ${(cores / encodeOnlyCores).toFixed(2)}`);
  process.exit(0);
})().catch((e) => {
  console.log(`error: ${e.stack || e}`);
  process.exit(1);
});
