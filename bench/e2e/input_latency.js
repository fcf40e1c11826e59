// Input latency (run by input_latency.sh inside a network namespace): from the moment the page
// hands a control command to its "control" data channel to the moment the event is in the desk's
// input ring. The figure therefore holds Chromium's send path, SCTP over DTLS over the namespace's
// veth, webrtcbin's receive path and the hand-over to the agent's channel handler, the agent's
// JSON decoding and its input-ring write; it holds neither the browser's own input-event
// handling before the send nor the desk's consumption after the write.
//
// The probe (e2e_input_probe) maps the ring read-only and stamps each new event with the system's
// wall clock; the page stamps each send with its own clock, which is put on the system's wall
// clock by comparing it with Date.now() at the moments that one ticks. Both run on this machine.
// The probe sleeps 50 µs between looks, so a figure can be late by up to one look's spacing
// (printed); on a busy machine the probe itself may be kept from looking, so it runs at a
// real-time priority when it can, and the earliest time the event can have arrived (the probe's
// look before) is printed too. The machine's load is printed because other processes competing
// for its cores delay every thread hop on the path.
//
// usage: node input_latency.js <agent URL> <session id> <probe> <events per kind>
const fs = require('fs');
const os = require('os');
const { spawn, spawnSync } = require('child_process');
const { launchChromium, waitFor, waitForAgent, openWebUi } = require('../../tests/e2e/lib/chromium');

const [agent, session, probePath, perKind] = process.argv.slice(2);
const EVENTS = Number(perKind);
const SPACING_MS = 10;
const WARM_UP_MS = 2000;
const TYPE_MOVE = 1;
const TYPE_KEY = 3;
const ACTION_PRESS = 1;
const ACTION_RELEASE = 2;

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

// Starts the probe and resolves once it has mapped the ring; stop() ends it and resolves to its
// report.
function startProbe(realtime) {
  const command = realtime ? ['chrt', ['-f', '1', probePath, session]] : [probePath, [session]];
  const child = spawn(...command, { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const ended = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const ready = waitFor(() => out.startsWith('ready\n'), { timeoutMs: 15000, intervalMs: 50 });
  return ready.then((ok) => {
    if (!ok) throw new Error('the input probe never mapped the desk\'s input ring');
    return {
      kill: () => child.kill('SIGKILL'),
      async stop() {
        child.kill('SIGTERM');
        const code = await ended;
        if (code !== 0) throw new Error(`the input probe ended with status ${code}`);
        return out;
      },
    };
  });
}

function parseProbe(text) {
  const seen = new Map();
  let looks = '';
  for (const line of text.split('\n')) {
    const f = line.split(' ');
    if (f[0] === 'seen') {
      const [atNs, previousNs, type, action, x, y, keyCode] = f.slice(1).map(Number);
      let key = null;
      if (type === TYPE_MOVE) key = `move ${x} ${y}`;
      else if (type === TYPE_KEY) key = `key ${action} ${keyCode}`;
      if (key && !seen.has(key)) seen.set(key, { at: atNs / 1e6, previous: previousNs / 1e6 });
    } else if (f[0] === 'looks') {
      looks = line;
    }
  }
  return { seen, looks };
}

// The page's clock (timeOrigin + now) minus the system's wall clock, in ms: read both right after
// Date.now() ticks, when the wall clock is within microseconds of Date.now()'s value.
function pageClockOffset(page) {
  return page.evaluate(() => {
    const offsets = [];
    for (let i = 0; i < 25; ++i) {
      const before = Date.now();
      let now;
      let hr;
      do {
        now = Date.now();
        hr = performance.timeOrigin + performance.now();
      } while (now === before);
      offsets.push(hr - now);
    }
    offsets.sort((a, b) => a - b);
    return { median: offsets[Math.floor(offsets.length / 2)], min: offsets[0], max: offsets.at(-1) };
  });
}

// Sends the commands spaced SPACING_MS apart and returns their send times on the page's clock.
function sendCommands(page, commands) {
  return page.evaluate(([commands, spacing]) => new Promise((resolve) => {
    const sent = [];
    const channel = window.qvChannel;
    let i = 0;
    const next = () => {
      const { command, data } = commands[i];
      const text = JSON.stringify({ command, data });
      sent.push(performance.timeOrigin + performance.now());
      channel.send(text);
      if (++i === commands.length) resolve(sent);
      else setTimeout(next, spacing);
    };
    next();
  }), [commands, SPACING_MS]);
}

// Each command carries a value no other command of the run has, so its event is found by value.
function commandsOf(kind) {
  const list = [];
  for (let i = 0; i < EVENTS; ++i) {
    if (kind === 'mousemove') {
      const x = 100 + i;
      const y = 200 + (i % 300);
      list.push({ command: 'mousemove', data: { x, y }, key: `move ${x} ${y}` });
    } else {
      const keyCode = 1000 + Math.floor(i / 2);
      const down = i % 2 === 0;
      list.push({ command: down ? 'keydown' : 'keyup', data: { keyCode },
        key: `key ${down ? ACTION_PRESS : ACTION_RELEASE} ${keyCode}` });
    }
  }
  return list;
}

function report(label, latencies, earliest, missing) {
  const fmt = (v) => v.toFixed(2);
  console.log(`${label.padEnd(14)} p50 ${fmt(percentile(latencies, 50))} ms, ` +
    `p95 ${fmt(percentile(latencies, 95))} ms, max ${fmt(Math.max(...latencies))} ms ` +
    `over ${latencies.length} events (${missing} not seen in the ring); at the earliest ` +
    `p50 ${fmt(percentile(earliest, 50))}, p95 ${fmt(percentile(earliest, 95))} ms`);
}

let probe;
(async () => {
  await waitForAgent(agent);
  const realtime = spawnSync('chrt', ['-f', '1', 'true']).status === 0;
  probe = await startProbe(realtime);
  const load0 = fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
  const browser = await launchChromium();
  // A window of the desk's size keeps the desk's size, so positions reach the ring unscaled.
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await openWebUi(page, `${agent}/?session_id=${session}`);
  const open = await waitFor(() => page.evaluate(
    () => window.qvChannel?.readyState === 'open' && window.qvStats.samples.length > 0),
  { timeoutMs: 20000 });
  if (!open) throw new Error(`the page never played: ${JSON.stringify(await page.evaluate(() => window.qvStats))}`);
  await new Promise((resolve) => setTimeout(resolve, WARM_UP_MS));

  const clock = await pageClockOffset(page);
  const runs = [];
  for (const kind of ['mousemove', 'keydown/keyup']) {
    const commands = commandsOf(kind);
    const sent = await sendCommands(page, commands.map(({ command, data }) => ({ command, data })));
    runs.push({ kind, commands, sent });
  }
  await new Promise((resolve) => setTimeout(resolve, 500));
  const { seen, looks } = parseProbe(await probe.stop());
  await browser.close();

  console.log(`input latency, page send -> event in the desk's input ring ` +
    `(${EVENTS} commands per kind, ${SPACING_MS} ms apart):`);
  const all = { latencies: [], earliest: [], missing: 0 };
  for (const { kind, commands, sent } of runs) {
    const one = { latencies: [], earliest: [], missing: 0 };
    commands.forEach((c, i) => {
      const event = seen.get(c.key);
      const sentAt = sent[i] - clock.median;
      if (!event) {
        ++one.missing;
        return;
      }
      one.latencies.push(event.at - sentAt);
      one.earliest.push(Math.max(0, event.previous - sentAt));
    });
    report(kind, one.latencies, one.earliest, one.missing);
    all.latencies.push(...one.latencies);
    all.earliest.push(...one.earliest);
    all.missing += one.missing;
  }
  report('all', all.latencies, all.earliest, all.missing);
  console.log(`  page clock - system clock ${clock.median.toFixed(3)} ms (spread ` +
    `${clock.min.toFixed(3)}..${clock.max.toFixed(3)}), taken out of the figures`);
  console.log(`  probe${realtime ? ' (SCHED_FIFO)' : ''}: ${looks}`);
  console.log(`  load average (1 min) ${load0} at the start, ` +
    `${fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0]} at the end, on ${os.cpus().length} cores`);
  process.exit(0);
})().catch((e) => {
  console.log(`error: ${e.stack || e}`);
  probe?.kill();
  process.exit(1);
});
