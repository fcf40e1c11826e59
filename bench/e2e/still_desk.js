// The agent's CPU while a browser watches (run by still_desk.sh inside a network namespace):
// Chromium opens the agent's web UI, and once the page shows frames and a warm-up has passed,
// the agent's CPU time (user + system, /proc) is taken over the given seconds, together with
// the frames the page decoded and the bytes it received in that span.
// usage: node still_desk.js <agent URL> <agent pid> <seconds> <label>
const { launchChromium, waitFor, waitForAgent, openWebUi } = require('../../tests/e2e/lib/chromium');
const { cpuSeconds } = require('./proc');

const [agent, pid, seconds, label] = process.argv.slice(2);
const WARM_UP_MS = 3000;

function video(page) {
  return page.evaluate(async () => {
    let out = { framesDecoded: 0, bytesReceived: 0 };
    (await window.qvPc.getStats()).forEach((r) => {
      if (r.type === 'inbound-rtp' && r.kind === 'video') out = r;
    });
    return { framesDecoded: out.framesDecoded || 0, bytesReceived: out.bytesReceived || 0 };
  });
}

(async () => {
  await waitForAgent(agent);
  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 }, deviceScaleFactor: 1 });
  await openWebUi(page, `${agent}/`);
  const playing = await waitFor(async () => (await video(page).catch(() => ({}))).framesDecoded > 0,
    { timeoutMs: 20000 });
  if (!playing) throw new Error('the page decoded no frame');
  await new Promise((resolve) => setTimeout(resolve, WARM_UP_MS));

  const before = await video(page);
  const cpu0 = cpuSeconds(pid);
  const t0 = Date.now();
  await new Promise((resolve) => setTimeout(resolve, Number(seconds) * 1000));
  const cores = (cpuSeconds(pid) - cpu0) / ((Date.now() - t0) / 1000);
  const after = await video(page);
  const span = (Date.now() - t0) / 1000;
  await browser.close();
  console.log(`${label}: agent CPU ${cores.toFixed(4)} cores over ${seconds} s; the page decoded ` +
    `${((after.framesDecoded - before.framesDecoded) / span).toFixed(1)} frames/s at ` +
    `${(((after.bytesReceived - before.bytesReceived) * 8) / span / 1000).toFixed(1)} kbit/s`);
  console.log(`CORES ${label} ${cores}`);
  process.exit(0);
})().catch((e) => {
  console.log(`error: ${e.stack || e}`);
  process.exit(1);
});
