// The delta path end to end (run by delta_path.sh inside a network namespace): Chromium opens the
// web UI of an agent whose sessions send delta frames over the data channel, paints them on its
// canvas and reads the desk's stamp back from it. After a warm-up this collects at least 300
// latency samples and, over the same span, what the data channel carried.
//   glass-to-glass: the desk's stamp to the animation frame that shows the painted picture;
//   of which to the browser: the stamp to the arrival of the picture's last message;
//   bandwidth: the "control" channel's bytesReceived (pictures and the agent's replies) per
//   second, and the whole connection's (its transport's, with the desk's sound and the SCTP and
//   DTLS overhead).
// usage: node delta_path.js <agent URL> <session id> <width> <height> <label> [still]
//   still: the desk shows one picture and nothing after it; only the bandwidth over 20 s counts.
const fs = require('fs');
const os = require('os');
const { launchChromium, waitFor, waitForAgent, openWebUi } = require('../../tests/e2e/lib/chromium');

const [agent, session, width, height, label, still] = process.argv.slice(2);
const STILL_SECONDS = 20;
const WIDTH = Number(width);
const HEIGHT = Number(height);
const SAMPLES = 300;
const WARM_UP_MS = 3000;

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

// Everything read at one moment: the page's counters and the connection's byte counters.
function snapshot(page) {
  return page.evaluate(async () => {
    const v = window.qvViewer;
    const out = {
      mode: v.mode, framesDrawn: v.framesDrawn || 0, dropped: v.dropped || 0,
      undrawable: v.undrawable || 0, canvas: `${v.width}x${v.height}`,
      samples: window.qvStats.samples.length, unreadable: window.qvStats.unreadable,
      at: performance.now(), channelBytes: 0, transportBytes: 0,
    };
    (await window.qvPc.getStats()).forEach((r) => {
      if (r.type === 'data-channel' && r.label === 'control') out.channelBytes = r.bytesReceived || 0;
      if (r.type === 'transport') out.transportBytes += r.bytesReceived || 0;
    });
    return out;
  });
}

(async () => {
  await waitForAgent(agent);
  const browser = await launchChromium();
  // The page asks the desk for its area's size in device pixels: a window of the desk's size at
  // one device pixel per CSS pixel keeps the desk's size.
  const page = await browser.newPage({ viewport: { width: WIDTH, height: HEIGHT }, deviceScaleFactor: 1 });
  await openWebUi(page, `${agent}/?session_id=${session}`);
  const drawing = await waitFor(async () => {
    const s = await snapshot(page);
    return s.mode === 'canvas' && (still ? s.framesDrawn >= 1 : s.samples >= 5) ? s : null;
  }, { timeoutMs: 30000 });
  if (!drawing) throw new Error(`the page never drew stamped pictures: ${JSON.stringify(await snapshot(page))}`);
  await new Promise((resolve) => setTimeout(resolve, WARM_UP_MS));

  if (still) {
    const a = await snapshot(page);
    await new Promise((resolve) => setTimeout(resolve, STILL_SECONDS * 1000));
    const b = await snapshot(page);
    await browser.close();
    const seconds = (b.at - a.at) / 1000;
    console.log(`${label} ${b.canvas}: data channel ${((b.channelBytes - a.channelBytes) / seconds / 1000).toFixed(2)} kB/s, ` +
      `whole connection ${((b.transportBytes - a.transportBytes) / seconds / 1000).toFixed(2)} kB/s over ` +
      `${seconds.toFixed(1)} s (${b.framesDrawn - a.framesDrawn} pictures drawn)`);
    process.exit(0);
  }

  const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
  const load0 = load();
  const a = await snapshot(page);
  const done = await waitFor(async () => (await snapshot(page)).samples - a.samples >= SAMPLES,
    { timeoutMs: 120000, intervalMs: 500 });
  const b = await snapshot(page);
  if (!done) throw new Error(`only ${b.samples - a.samples} stamps read in 120 s`);
  const { samples, received } = await page.evaluate(() => window.qvStats);
  const end = load();
  await browser.close();

  const shown = samples.slice(samples.length - (b.samples - a.samples));
  const arrived = received.slice(received.length - shown.length);
  const seconds = (b.at - a.at) / 1000;
  const kB = (bytes) => (bytes / seconds / 1000).toFixed(1);
  console.log(`${label} ${b.canvas}: glass-to-glass p50 ${percentile(shown, 50).toFixed(1)} ms, ` +
    `p95 ${percentile(shown, 95).toFixed(1)} ms over ${shown.length} pictures ` +
    `(${((b.framesDrawn - a.framesDrawn) / seconds).toFixed(1)} drawn/s, ` +
    `${b.unreadable - a.unreadable} unreadable stamps, ${b.dropped - a.dropped} lost, ` +
    `${b.undrawable - a.undrawable} undrawable)`);
  // The animation frame's time is when that frame began, which can be before the picture came.
  const early = shown.filter((v, i) => v < arrived[i]).length;
  console.log(`${' '.repeat(label.length)} of which stamp -> picture received: ` +
    `p50 ${percentile(arrived, 50).toFixed(1)} ms, p95 ${percentile(arrived, 95).toFixed(1)} ms ` +
    `(${early} pictures shown by an animation frame timed before they arrived)`);
  const notBefore = shown.map((v, i) => Math.max(v, arrived[i]));
  console.log(`${' '.repeat(label.length)} glass-to-glass with no picture shown before it arrived: ` +
    `p50 ${percentile(notBefore, 50).toFixed(1)} ms, p95 ${percentile(notBefore, 95).toFixed(1)} ms`);
  console.log(`${' '.repeat(label.length)} data channel ${kB(b.channelBytes - a.channelBytes)} kB/s, ` +
    `whole connection ${kB(b.transportBytes - a.transportBytes)} kB/s over ${seconds.toFixed(1)} s`);
  console.log(`${' '.repeat(label.length)} load average (1 min) ${load0} at the start, ${end} at ` +
    `the end, on ${os.cpus().length} cores`);
  process.exit(0);
})().catch((e) => {
  console.log(`error: ${e.stack || e}`);
  process.exit(1);
});
