// One round of one system for novnc.sh, and the summary of all rounds.
//
// The same page-side probe runs in both pages. It reads the picture each time the page renders a
// new one: for our web UI at each video frame the page presents (requestVideoFrameCallback, the
// frame drawn into a canvas), for noVNC at the first animation frame after noVNC drew into its
// visible canvas. A key press (playwright's keyboard.press) is stamped by a capturing keydown
// listener on the page's window, before either page's own handler sees it; its latency ends at
// the first picture whose top text rows (where the prompt is after Ctrl+L, and what is typed)
// differ clearly from the picture shown when the key went down.
//
// Idle and scrolling windows add up the CPU time of every server process of the system (the
// given processes and their children, the terminal left out: desk, agent, X server and sound
// server; or X server, x11vnc and websockify) from /proc, the bytes that reach the page (ours: the
// DTLS transport's bytesReceived, audio, RTCP and data channel included; noVNC: the payload of
// its WebSocket messages) and the pictures the page rendered.
//
// Time to SSIM 0.98: ffmpeg grabs the X server's screen 100 times a second while the scrolling
// is stopped with Ctrl+C and the screen goes still; the last grab that differs from the one
// before is the last change (wall clock, within 10 ms), and a grab after the screen is still is
// the reference. The page keeps every distinct picture it renders meanwhile (wall clock, ms) and
// scores each against the reference (luma, 8x8 windows at a stride of 4, as ffmpeg's ssim
// filter): the time is from the last change to the first picture from which on every picture
// scores at least 0.98.
//
// usage: node novnc.js measure <ours|novnc> <page URL> <X display file> <presses> <result file>
//          <server pid>...
//        node novnc.js report <result file>...
const fs = require('fs');
const { spawn, spawnSync } = require('child_process');
const { launchChromium, waitFor, openWebUi } = require('../../tests/e2e/lib/chromium');
const { cpuSeconds, loadAverage } = require('../e2e/proc');

const WIDTH = 1280;
const HEIGHT = 720;
const IDLE_MS = 20000;
const SCROLL_MS = 10000;
const STILL_MS = 3000;
const KEY_TIMEOUT_MS = 2000;
const SSIM_GOAL = 0.98;
// Processes of the application itself, not of the system that shows it: their subtrees are
// left out of the servers' CPU.
const APPLICATION = new Set(['sh', 'xterm']);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

// Runs in both pages before their own scripts (see the top of this file). kind: ours | novnc;
// width x height: the screen's size.
function installProbe({ kind, width, height }) {
  const TEXT_ROWS = 64;  // pixels: the prompt's line and the next ones at the top of the screen
  const MAX_KEPT = 300;  // distinct pictures kept for scoring (a picture's luma is 0.9 MB)
  const probe = {
    pictures: 0, latencies: [], missed: 0, unprompted: 0, watch: false, press: null, last: null,
    capture: null, wsBytes: 0,
  };
  window.peerProbe = probe;
  let source = null;
  const scratch = document.createElement('canvas');
  const scratchContext = scratch.getContext('2d', { willReadFrequently: true });

  const sourceWidth = () => (kind === 'ours' ? source.videoWidth : source.width);
  const sourceHeight = () => (kind === 'ours' ? source.videoHeight : source.height);

  // The luma (BT.601 weights) of a part of the picture as the page shows it.
  function luma(x, y, w, h) {
    let data;
    if (kind === 'ours') {
      if (scratch.width !== w || scratch.height !== h) [scratch.width, scratch.height] = [w, h];
      scratchContext.drawImage(source, x, y, w, h, 0, 0, w, h);
      data = scratchContext.getImageData(0, 0, w, h).data;
    } else {
      data = source.getContext('2d').getImageData(x, y, w, h).data;
    }
    const out = new Uint8Array(w * h);
    for (let i = 0, j = 0; j < out.length; i += 4, ++j) {
      out[j] = (77 * data[i] + 150 * data[i + 1] + 29 * data[i + 2]) >> 8;
    }
    return out;
  }

  // A typed character or the text cursor's move changes a few hundred pixels strongly; coding
  // noise and a lossy picture's refinement change pixels only a little.
  function differs(a, b) {
    let strong = 0;
    for (let i = 0; i < a.length; ++i) {
      if (Math.abs(a[i] - b[i]) > 64 && ++strong >= 20) return true;
    }
    return false;
  }

  const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

  // Key presses are watched from now on, against the picture shown now: noVNC renders nothing
  // new while the screen is still.
  probe.startWatch = () => {
    probe.last = luma(0, 0, sourceWidth(), TEXT_ROWS);
    probe.watch = true;
  };

  function onPicture() {
    const now = performance.now();
    ++probe.pictures;
    if (probe.capture && probe.capture.length < MAX_KEPT) {
      const frame = luma(0, 0, sourceWidth(), sourceHeight());
      const previous = probe.capture.at(-1);
      if (!previous || !same(previous.luma, frame)) probe.capture.push({ at: Date.now(), luma: frame });
    }
    if (!probe.watch) return;
    const rows = luma(0, 0, sourceWidth(), TEXT_ROWS);
    if (probe.press && probe.press.baseline && differs(rows, probe.press.baseline)) {
      probe.latencies.push(now - probe.press.at);
      probe.press.resolve(true);
      probe.press = null;
    } else if (!probe.press?.baseline && probe.last && differs(rows, probe.last)) {
      // A change that no key press asked for (the check on the detection: it should stay 0).
      ++probe.unprompted;
    }
    probe.last = rows;
  }

  window.addEventListener('keydown', (e) => {
    if (probe.press && !probe.press.at) probe.press.at = performance.now();
    if (probe.press) probe.press.baseline = probe.last;
  }, true);

  // Resolves to true when the next key press shows, false when it has not within timeoutMs.
  probe.arm = (timeoutMs) => {
    let resolve;
    probe.done = new Promise((r) => { resolve = r; });
    probe.press = { at: 0, baseline: null, resolve };
    setTimeout(() => {
      if (probe.press?.resolve !== resolve) return;
      ++probe.missed;
      probe.press = null;
      resolve(false);
    }, timeoutMs);
  };

  probe.bytes = async () => {
    if (kind !== 'ours') return { total: probe.wsBytes, audio: 0 };
    let total = 0;
    let audio = 0;
    if (window.qvPc) {
      (await window.qvPc.getStats()).forEach((r) => {
        if (r.type === 'transport') total += r.bytesReceived || 0;
        if (r.type === 'inbound-rtp' && r.kind === 'audio') {
          audio += (r.bytesReceived || 0) + (r.headerBytesReceived || 0);
        }
      });
    }
    return { total, audio };
  };

  probe.startCapture = () => { probe.capture = []; };

  // SSIM of each kept picture against the reference luma (base64), as ffmpeg's ssim filter
  // computes it: 8x8 windows at a stride of 4, averaged.
  probe.score = (referenceBase64) => {
    const reference = Uint8Array.from(atob(referenceBase64), (c) => c.charCodeAt(0));
    const [w, h] = [width, height];
    const c1 = (0.01 * 255) ** 2;
    const c2 = (0.03 * 255) ** 2;
    const ssim = (a) => {
      const bw = w >> 2;
      const bh = h >> 2;
      const sums = new Float64Array(bw * bh * 4);  // per 4x4 block: a, b, a*a + b*b, a*b
      for (let y = 0; y < bh * 4; ++y) {
        for (let x = 0; x < bw * 4; ++x) {
          const i = y * w + x;
          const k = ((y >> 2) * bw + (x >> 2)) * 4;
          const [p, q] = [a[i], reference[i]];
          sums[k] += p;
          sums[k + 1] += q;
          sums[k + 2] += p * p + q * q;
          sums[k + 3] += p * q;
        }
      }
      let total = 0;
      for (let by = 0; by + 1 < bh; ++by) {
        for (let bx = 0; bx + 1 < bw; ++bx) {
          const s = [0, 0, 0, 0];
          for (const k of [by * bw + bx, by * bw + bx + 1, (by + 1) * bw + bx, (by + 1) * bw + bx + 1]) {
            for (let j = 0; j < 4; ++j) s[j] += sums[k * 4 + j];
          }
          const ma = s[0] / 64;
          const mb = s[1] / 64;
          const variances = s[2] / 64 - ma * ma - mb * mb;
          const covariance = s[3] / 64 - ma * mb;
          total += ((2 * ma * mb + c1) * (2 * covariance + c2)) /
            ((ma * ma + mb * mb + c1) * (variances + c2));
        }
      }
      return total / ((bw - 1) * (bh - 1));
    };
    const scores = probe.capture.map((f) => ({ at: f.at, ssim: f.luma.length === w * h ? ssim(f.luma) : NaN }));
    probe.capture = null;
    return scores;
  };

  if (kind === 'ours') {
    document.addEventListener('DOMContentLoaded', () => {
      source = document.getElementById('screen');
      const next = () => { onPicture(); source.requestVideoFrameCallback(next); };
      source.requestVideoFrameCallback(next);
    });
  } else {
    // noVNC draws each update into a back buffer and then copies it into the visible canvas
    // (inside vnc_lite.html's #screen); the next animation frame shows it.
    let drawn = false;
    for (const name of ['drawImage', 'putImageData']) {
      const original = CanvasRenderingContext2D.prototype[name];
      CanvasRenderingContext2D.prototype[name] = function (...args) {
        if (this.canvas.isConnected && this.canvas.closest('#screen')) {
          source = this.canvas;
          drawn = true;
        }
        return original.apply(this, args);
      };
    }
    const frame = () => {
      if (drawn) {
        drawn = false;
        onPicture();
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    // A proxy, not a subclass: noVNC checks that its socket's own prototype is WebSocket's.
    window.WebSocket = new Proxy(window.WebSocket, {
      construct(Native, args) {
        const socket = new Native(...args);
        socket.addEventListener('message', (e) => {
          probe.wsBytes += e.data.byteLength ?? e.data.size ?? e.data.length;
        });
        return socket;
      },
    });
  }
}

// The given processes and their descendants ({ pid, name }), each application subtree left out.
function serverProcesses(roots) {
  const children = new Map();
  const names = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')));
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch (e) { /* the process ended meanwhile */ }
  }
  const out = [];
  const walk = (pid) => {
    if (APPLICATION.has(names.get(pid))) return;
    out.push(pid);
    for (const child of children.get(pid) || []) walk(child);
  };
  roots.forEach(walk);
  return out.map((pid) => ({ pid, name: names.get(pid) }));
}

function cpuOf(processes) {
  return processes.reduce((sum, { pid }) => {
    try { return sum + cpuSeconds(pid); } catch (e) { return sum; }
  }, 0);
}

// Servers' CPU (share of one core), bytes to the page and pictures rendered per second, over ms.
async function measureWindow(page, roots, ms) {
  const processes = serverProcesses(roots);
  const read = async () => ({
    cpu: cpuOf(processes), at: Date.now(),
    bytes: await page.evaluate(() => window.peerProbe.bytes()),
    pictures: await page.evaluate(() => window.peerProbe.pictures),
  });
  const a = await read();
  await sleep(ms);
  const b = await read();
  const seconds = (b.at - a.at) / 1000;
  return {
    cpu: (b.cpu - a.cpu) / seconds,
    bytesPerSecond: (b.bytes.total - a.bytes.total) / seconds,
    audioBytesPerSecond: (b.bytes.audio - a.bytes.audio) / seconds,
    picturesPerSecond: (b.pictures - a.pictures) / seconds,
    processes: processes.map((p) => p.name).join(' '),
  };
}

function ffmpegInput(displayFile) {
  const [display, auth] = fs.readFileSync(displayFile, 'utf8').trim().split(' ');
  return {
    args: ['-hide_banner', '-nostats', '-f', 'x11grab', '-draw_mouse', '0',
      '-video_size', `${WIDTH}x${HEIGHT}`],
    display,
    env: { ...process.env, XAUTHORITY: auth || '' },
  };
}

// Grabs the X server's screen 100 times a second until stopped. grabs() are the grabs so far
// (wall-clock ms and checksum); lastChange() the time of the last grab that differs from the one
// before.
function watchScreen(displayFile) {
  const input = ffmpegInput(displayFile);
  const child = spawn('ffmpeg', [...input.args, '-framerate', '100', '-i', input.display,
    '-copyts', '-vf', 'showinfo', '-f', 'null', '-'], { env: input.env, stdio: ['pipe', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const ended = new Promise((resolve) => child.on('exit', resolve));
  const grabs = () => [...log.matchAll(/ pts:(\d+) .* checksum:([0-9A-F]+)/g)]
    .map((m) => ({ at: Number(m[1]) / 1000, checksum: m[2] }));
  return {
    grabs,
    lastChange() {
      const all = grabs();
      let last = 0;
      for (let i = 1; i < all.length; ++i) if (all[i].checksum !== all[i - 1].checksum) last = i;
      return all.length ? all[last].at : NaN;
    },
    async stop() {
      child.stdin.end('q');
      await ended;
    },
  };
}

// One grab of the X server's screen, as luma with the page's weights.
function referenceLuma(displayFile) {
  const input = ffmpegInput(displayFile);
  const out = spawnSync('ffmpeg', ['-loglevel', 'error', ...input.args, '-i', input.display,
    '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'bgr0', '-'],
  { env: input.env, maxBuffer: 64 << 20 });
  if (out.status !== 0) throw new Error(`ffmpeg could not grab the screen: ${out.stderr}`);
  const bgr = out.stdout;
  const luma = Buffer.alloc(WIDTH * HEIGHT);
  for (let i = 0, j = 0; j < luma.length; i += 4, ++j) {
    luma[j] = (77 * bgr[i + 2] + 150 * bgr[i + 1] + 29 * bgr[i]) >> 8;
  }
  return luma;
}

async function keyPresses(page, count) {
  await page.keyboard.press('Control+KeyL');
  await sleep(1500);
  await page.evaluate(() => window.peerProbe.startWatch());
  await sleep(500);
  for (let i = 0; i < count; ++i) {
    await page.evaluate((ms) => window.peerProbe.arm(ms), KEY_TIMEOUT_MS);
    await page.keyboard.press(String.fromCharCode(97 + (i % 26)));
    await page.evaluate(() => window.peerProbe.done);
    // Presses at random phases against the servers' and the page's clocks.
    await sleep(150 + Math.random() * 150);
  }
  const result = await page.evaluate(() => {
    window.peerProbe.watch = false;
    const { latencies, missed, unprompted } = window.peerProbe;
    return { latencies, missed, unprompted };
  });
  await page.keyboard.press('Control+KeyU');
  await page.keyboard.press('Control+KeyL');
  return result;
}

async function stillPicture(page, displayFile) {
  const watcher = watchScreen(displayFile);
  await sleep(500);
  await page.evaluate(() => window.peerProbe.startCapture());
  await sleep(300);
  // Until the screen has been still for STILL_MS. Now and then a Ctrl+C leaves the loop running
  // (it can reach the shell between two commands of the loop): pressed again after 5 s.
  let interrupts = 0;
  for (let still = false; !still && interrupts < 4; ++interrupts) {
    await page.keyboard.press('Control+KeyC');
    still = await waitFor(() => {
      const grabs = watcher.grabs();
      return grabs.length && grabs.at(-1).at - watcher.lastChange() >= STILL_MS;
    }, { timeoutMs: 5000 + STILL_MS, intervalMs: 100 });
  }
  await watcher.stop();
  const grabs = watcher.grabs();
  const lastChange = watcher.lastChange();
  const stillFor = grabs.length ? grabs.at(-1).at - lastChange : 0;
  const reference = referenceLuma(displayFile);
  const scores = await page.evaluate((b64) => window.peerProbe.score(b64), reference.toString('base64'));
  let from = scores.length;
  while (from > 0 && scores[from - 1].ssim >= SSIM_GOAL) --from;
  const after = scores.filter((s) => s.at >= lastChange);
  return {
    toGoalMs: from < scores.length ? Math.max(0, scores[from].at - lastChange) : null,
    firstSsim: after.length ? after[0].ssim : null,
    finalSsim: scores.length ? scores.at(-1).ssim : null,
    pictures: scores.length,
    screenStillForMs: stillFor,
    interrupts,
    grabs: grabs.length,
  };
}

async function measure([kind, url, displayFile, presses, resultFile, ...pids]) {
  const roots = pids.map(Number);
  const load = [loadAverage()];
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: WIDTH, height: HEIGHT }, deviceScaleFactor: 1 });
    await page.addInitScript(installProbe, { kind, width: WIDTH, height: HEIGHT });
    if (kind === 'ours') await openWebUi(page, url);
    else await page.goto(url);
    const showing = await waitFor(() => page.evaluate(() => window.peerProbe.pictures >= 1), { timeoutMs: 30000 });
    if (!showing) throw new Error(`${kind}: the page shows no picture`);
    await page.focus(kind === 'ours' ? '#view' : '#screen canvas');
    await sleep(2000);
    const keys = await keyPresses(page, Number(presses));
    await sleep(3000);
    const idle = await measureWindow(page, roots, IDLE_MS);
    await page.keyboard.type('scroll');
    await page.keyboard.press('Enter');
    await sleep(2000);
    const scroll = await measureWindow(page, roots, SCROLL_MS);
    const still = await stillPicture(page, displayFile);
    load.push(loadAverage());
    const result = { kind, keys, idle, scroll, still, load };
    fs.writeFileSync(resultFile, JSON.stringify(result));
    const k = keys.latencies;
    console.log(`${kind}: key p50 ${percentile(k, 50).toFixed(1)} ms (${k.length} seen, ${keys.missed} missed); ` +
      `idle CPU ${(100 * idle.cpu).toFixed(1)}%, ${(idle.bytesPerSecond / 1000).toFixed(1)} KB/s; ` +
      `scrolling CPU ${(100 * scroll.cpu).toFixed(1)}%, ${(scroll.bytesPerSecond / 1000).toFixed(0)} KB/s, ` +
      `${scroll.picturesPerSecond.toFixed(1)} pictures/s; SSIM ${SSIM_GOAL} after ` +
      `${still.toGoalMs === null ? 'never' : `${still.toGoalMs.toFixed(0)} ms`} (load ${load.join(' -> ')})`);
  } finally {
    await browser.close();
  }
}

function report(files) {
  const rounds = files.filter((f) => fs.existsSync(f)).map((f) => JSON.parse(fs.readFileSync(f, 'utf8')));
  const of = (kind) => rounds.filter((r) => r.kind === kind);
  const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
  const figures = (kind) => {
    const rs = of(kind);
    const keys = rs.flatMap((r) => r.keys.latencies);
    const still = rs.map((r) => r.still.toGoalMs ?? Infinity);
    return {
      rounds: rs.length,
      presses: keys.length,
      missed: rs.reduce((s, r) => s + r.keys.missed, 0),
      'changed pictures without a key press': rs.reduce((s, r) => s + r.keys.unprompted, 0),
      'key to photon p50 (ms)': percentile(keys, 50),
      'key to photon p95 (ms)': percentile(keys, 95),
      'key to photon max (ms)': Math.max(...keys),
      'idle: server CPU (% of a core)': 100 * mean(rs.map((r) => r.idle.cpu)),
      'idle: KB/s to the page': mean(rs.map((r) => r.idle.bytesPerSecond)) / 1000,
      'idle: pictures/s': mean(rs.map((r) => r.idle.picturesPerSecond)),
      'scrolling: KB/s to the page': mean(rs.map((r) => r.scroll.bytesPerSecond)) / 1000,
      'scrolling: server CPU (% of a core)': 100 * mean(rs.map((r) => r.scroll.cpu)),
      'scrolling: pictures/s': mean(rs.map((r) => r.scroll.picturesPerSecond)),
      'still: ms to SSIM 0.98 after the last change': mean(still),
      'still: SSIM of the first picture after it': mean(rs.map((r) => r.still.firstSsim ?? NaN)),
      'still: SSIM of the last picture': mean(rs.map((r) => r.still.finalSsim ?? NaN)),
    };
  };
  const ours = figures('ours');
  const novnc = figures('novnc');
  const cell = (v) => {
    if (!Number.isFinite(v)) return v === Infinity ? 'never' : '-';
    if (Number.isInteger(v) || Math.abs(v) >= 100) return v.toFixed(0);
    return v.toFixed(Math.abs(v) < 1 ? 3 : 1);
  };
  console.log(`\n${'figure'.padEnd(46)} ${'ours'.padStart(9)} ${'noVNC'.padStart(9)} ${'ours/noVNC'.padStart(11)}`);
  for (const name of Object.keys(ours)) {
    const ratio = ['rounds', 'presses', 'missed', 'changed pictures without a key press'].includes(name) ? NaN : ours[name] / novnc[name];
    console.log(`${name.padEnd(46)} ${cell(ours[name]).padStart(9)} ${cell(novnc[name]).padStart(9)} ` +
      `${(ratio > 100 ? '>100' : Number.isFinite(ratio) ? ratio.toFixed(2) : '').padStart(11)}`);
  }
  console.log('(means over the rounds, a round that never reached SSIM 0.98 counting as never; ' +
    'key latencies over all presses of all rounds)');
  const goals = [
    ['key to photon p50 <= 0.6x noVNC', ours['key to photon p50 (ms)'] <= 0.6 * novnc['key to photon p50 (ms)']],
    ['key to photon p95 <= 0.7x noVNC', ours['key to photon p95 (ms)'] <= 0.7 * novnc['key to photon p95 (ms)']],
    ['idle server CPU <= 1.0x noVNC', ours['idle: server CPU (% of a core)'] <= novnc['idle: server CPU (% of a core)']],
    ['idle bytes <= 2 KB/s', ours['idle: KB/s to the page'] <= 2],
    ['scrolling bytes <= 0.35x noVNC at no more server CPU',
      ours['scrolling: KB/s to the page'] <= 0.35 * novnc['scrolling: KB/s to the page'] &&
      ours['scrolling: server CPU (% of a core)'] <= novnc['scrolling: server CPU (% of a core)']],
    ['SSIM 0.98 within 500 ms of the last change', ours['still: ms to SSIM 0.98 after the last change'] <= 500],
  ];
  if (of('ours').length && of('novnc').length) console.log(`goals: ${goals.map(([what, met]) => `${met ? 'met' : 'NOT met'}: ${what}`).join('; ')}`);
  for (const r of rounds) {
    const audio = r.kind === 'ours' ? `; audio ${(r.idle.audioBytesPerSecond / 1000).toFixed(1)} KB/s idle, ` +
      `${(r.scroll.audioBytesPerSecond / 1000).toFixed(1)} KB/s scrolling` : '';
    console.log(`  ${r.kind}: servers ${[...new Set(r.idle.processes.split(' '))].join(' ')}${audio}; ` +
      `still: ${r.still.pictures} distinct pictures, screen still for the last ` +
      `${r.still.screenStillForMs.toFixed(0)} ms of ${r.still.grabs} grabs, ${r.still.interrupts} Ctrl+C, ` +
      `SSIM 0.98 after ${r.still.toGoalMs === null ? 'never' : `${r.still.toGoalMs.toFixed(0)} ms`}; ` +
      `load ${r.load.join(' -> ')}`);
  }
}

const [mode, ...args] = process.argv.slice(2);
(mode === 'report' ? Promise.resolve(report(args)) : measure(args)).catch((e) => {
  console.log(`error: ${e.stack || e}`);
  process.exit(1);
}).then(() => process.exit(0));
