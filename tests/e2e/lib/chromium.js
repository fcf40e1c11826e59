// Launches Debian's headless Chromium for the browser tests: never a downloaded browser, and a
// fresh profile (playwright's launch() makes a new temporary user-data directory each time).
const { chromium } = require('playwright-core');

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
];

// extraArgs: further command-line switches for this launch.
async function launchChromium(extraArgs = []) {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: [...CHROMIUM_ARGS, ...extraArgs] });
}

// Polls check() until it returns a truthy value or the deadline passes; returns the last value.
async function waitFor(check, { timeoutMs = 20000, intervalMs = 250 } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value || Date.now() >= end) return value;
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}

// Waits until the agent at url answers its health probe; throws when it never does.
async function waitForAgent(url, timeoutMs = 30000) {
  const up = await waitFor(() => fetch(`${url}/health`).then((r) => r.ok).catch(() => false),
    { timeoutMs });
  if (!up) throw new Error('the agent never answered /health');
}

// Opens the web UI at url and returns once its script has run (window.qvViewer is there). The
// page's load event does not promise that: its modules can still be arriving when it fires, and a
// test that reads the page's state then finds nothing.
// The agent's session token (QV_AGENT_TOKEN, set by the harness) rides in the page's query
// unless the URL already carries one.
async function openWebUi(page, url) {
  const token = process.env.QV_AGENT_TOKEN;
  if (token && !new URL(url).searchParams.has('token')) {
    url += `${url.includes('?') ? '&' : '?'}token=${encodeURIComponent(token)}`;
  }
  // What went wrong on the way, for the error below: a module that failed to load or threw stops
  // the whole page's script.
  const trouble = [];
  const onFailed = (request) => trouble.push(`${request.url()}: ${request.failure()?.errorText}`);
  const onResponse = (response) => {
    if (response.status() >= 400) trouble.push(`${response.url()}: HTTP ${response.status()}`);
  };
  const onError = (error) => trouble.push(`page error: ${error.message}`);
  page.on('requestfailed', onFailed);
  page.on('response', onResponse);
  page.on('pageerror', onError);
  try {
    await page.goto(url);
    // Polled like every other page state here: waitForFunction's default polls on animation
    // frames, which a headless page does not always get.
    const ready = await waitFor(() => page.evaluate(() => window.qvViewer !== undefined),
      { timeoutMs: 30000 });
    if (!ready) {
      const pending = await page.evaluate(() => performance.getEntriesByType('resource')
        .map((entry) => `${entry.name} ${Math.round(entry.duration)} ms`).join(', '));
      throw new Error(`the web UI at ${url} never ran its script (${trouble.join('; ') || 'no ' +
        'failed request or page error'}; resources loaded: ${pending})`);
    }
  } finally {
    page.off('requestfailed', onFailed);
    page.off('response', onResponse);
    page.off('pageerror', onError);
  }
}

// Kills every process this script started (the browser and its helpers) at once with SIGKILL,
// as when the browser crashes or its machine loses power: nothing gets to say goodbye.
function killBrowserProcesses() {
  const fs = require('fs');
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch (e) { /* the process ended meanwhile */ }
  }
  const ours = [];
  const walk = (pid) => {
    for (const [child, parent] of parents) {
      if (parent === pid) { ours.push(child); walk(child); }
    }
  };
  walk(process.pid);
  for (const pid of ours) {
    try { process.kill(pid, 'SIGKILL'); } catch (e) { /* already gone */ }
  }
  return ours.length;
}

module.exports = { launchChromium, waitFor, killBrowserProcesses, waitForAgent, openWebUi };
