// Browser side of deploy/test-pods.sh: the viewer page, served by the session pod's agent and
// given the signaling server's address, plays the pod's xterm through the server; a command
// typed in the page runs in the desk's container; the containers' memory and CPU are read while
// the picture streams; the agent's container is killed and the page plays again once the fresh
// agent that the pod starts has registered.
// usage: node test-pods.js <agent URL> <signaling URL> <pod name> <viewer ticket> <scratch dir>
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const e2e = path.join(__dirname, '../../tests/e2e/lib');
const { launchChromium, waitFor, waitForAgent, openWebUi } = require(path.join(e2e, 'chromium'));
const { viewerStats } = require(path.join(e2e, 'viewer'));
const { log, check, fail, finish } = require(path.join(e2e, 'checks'));

const [agentUrl, signalUrl, pod, ticket, dir] = process.argv.slice(2);
const podman = (...args) => execFileSync('podman', args, { encoding: 'utf8' });

async function waitForPicture(page, sessions) {
  const state = await waitFor(async () => {
    const s = await viewerStats(page);
    const n = await page.evaluate(() => window.qvStats.sessions);
    return n === sessions && s.framesDecoded >= 10 ? { ...s, sessions: n, latency: undefined } : null;
  }, { timeoutMs: 60000 });
  return state || { ...(await viewerStats(page)), latency: undefined };
}

// The picture's luma spread: a blank or single-colour picture has none.
async function pictureSpread(page) {
  return page.evaluate(() => {
    const video = document.getElementById('screen');
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const context = canvas.getContext('2d');
    context.drawImage(video, 0, 0);
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    const levels = new Set();
    let dark = 0;
    for (let i = 0; i < data.length; i += 4) {
      const luma = (data[i] * 299 + data[i + 1] * 587 + data[i + 2] * 114) / 1000;
      levels.add(Math.round(luma / 16));
      if (luma < 128) dark++;
    }
    return { width: canvas.width, height: canvas.height, levels: levels.size,
      darkShare: dark / (data.length / 4) };
  });
}

// A Go duration as podman prints it ("1m2.5s", "22.9ms") in nanoseconds.
function durationNs(text) {
  const unit = { h: 3.6e12, m: 6e10, s: 1e9, ms: 1e6, 'µs': 1e3, us: 1e3, ns: 1 };
  let ns = 0;
  for (const [, value, name] of text.matchAll(/([\d.]+)(h|ms|m|µs|us|ns|s)/g)) ns += value * unit[name];
  return ns;
}

// Memory and CPU of the pod's containers: CPU time used over the given window.
async function sampleResources(windowMs) {
  const read = () => Object.fromEntries(['desk', 'agent'].map((name) => {
    const json = JSON.parse(podman('stats', '--no-stream', '--format', 'json', `${pod}-${name}`))[0];
    return [name, { cpuNs: durationNs(json.cpu_time), mem: json.mem_usage }];
  }));
  const a = read();
  const t0 = process.hrtime.bigint();
  await new Promise((resolve) => setTimeout(resolve, windowMs));
  const b = read();
  const ns = Number(process.hrtime.bigint() - t0);
  return Object.fromEntries(Object.keys(a).map((name) => [name, {
    cpu: `${((100 * (b[name].cpuNs - a[name].cpuNs)) / ns).toFixed(1)}%`, mem: b[name].mem }]));
}

let browser;
(async () => {
  await waitForAgent(agentUrl);
  browser = await launchChromium();
  // The test's own CA signed the server's certificate: the agents trust it, the browser is told
  // to let it pass.
  const context = await browser.newContext({ ignoreHTTPSErrors: true,
    viewport: { width: 1280, height: 720 } });
  const page = await context.newPage();
  page.on('pageerror', (e) => log('page error:', e.message));
  const query = new URLSearchParams({ signal: signalUrl, agent: pod, ticket, session_id: 'desk' });
  await openWebUi(page, `${agentUrl}/static/index.html?${query}`);

  let s = await waitForPicture(page, 1);
  check(s.framesDecoded >= 10, `the page plays the pod's desk through the signaling server (${JSON.stringify(s)})`);
  const spread = await pictureSpread(page);
  check(spread.levels >= 2 && spread.darkShare > 0.0001,
    `the picture is not blank: xterm's text on its background (${JSON.stringify(spread)})`);

  const typed = `/tmp/typed-${process.pid}`;
  await page.click('#screen');
  await page.keyboard.type(`touch ${typed}`);
  await page.keyboard.press('Enter');
  const made = await waitFor(() => {
    try { podman('exec', `${pod}-desk`, 'test', '-e', typed); return true; } catch (e) { return false; }
  }, { timeoutMs: 15000 });
  check(made, `a command typed in the page ran in xterm in the desk's container (${typed})`);

  // While the picture streams and changes: the prompt scrolls with each line typed.
  const typing = (async () => {
    for (let i = 0; i < 20; i++) {
      await page.keyboard.type(`ls -l /usr/bin # ${i}`);
      await page.keyboard.press('Enter');
    }
  })();
  const busy = await sampleResources(3000);
  await typing;
  const idle = await sampleResources(3000);
  // The terminal's worst case: text scrolling as fast as xterm draws it.
  await page.keyboard.type('while :; do ls -lR /usr; done');
  await page.keyboard.press('Enter');
  const scrolling = await sampleResources(5000);
  await page.keyboard.press('Control+KeyC');
  log(`MEASURE streaming while typing: ${JSON.stringify(busy)}`);
  log(`MEASURE streaming a still terminal: ${JSON.stringify(idle)}`);
  log(`MEASURE streaming text scrolling at full speed: ${JSON.stringify(scrolling)}`);

  // As a crash: `podman kill` would count as a stop by hand, after which Podman restarts nothing.
  process.kill(Number(podman('inspect', '--format', '{{.State.Pid}}', `${pod}-agent`)), 'SIGKILL');
  const killedAt = Date.now();
  fs.writeFileSync(path.join(dir, 'killed-at'), `${killedAt / 1000}\n`);
  log('killed the agent container\'s process');
  s = await waitForPicture(page, 2);
  log(`MEASURE agent killed -> the page plays again: ${((Date.now() - killedAt) / 1000).toFixed(1)} s`);
  check(s.sessions === 2 && s.framesDecoded >= 10,
    `the page plays again from the fresh agent of the same pod (${JSON.stringify(s)})`);
})()
  .catch(fail)
  .finally(async () => {
    await browser?.close().catch(() => {});
    finish();
  });
