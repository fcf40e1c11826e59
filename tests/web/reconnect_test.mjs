// Unit test of the page's reconnection (web/reconnect.js): when a peer connection counts as lost,
// and when new sessions are started after that, on a fake clock and fake peer connections.
// usage: node reconnect_test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { linkState, watchConnection, Reconnector, LOST_AFTER_MS, CONNECT_WITHIN_MS,
  SILENT_AFTER_MS } from '../../web/reconnect.js';

// Lets the promise callbacks that are due run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

// Timers that run only when the test moves the clock on.
class FakeClock {
  constructor() {
    this.now = 0;
    this.timers = [];
    this.next = 1;
  }

  setTimeout(fn, ms) {
    const id = this.next++;
    this.timers.push({ id, at: this.now + ms, fn });
    return id;
  }

  clearTimeout(id) {
    this.timers = this.timers.filter((t) => t.id !== id);
  }

  // Runs every timer due up to now + ms, in time order, settling promises after each.
  async advance(ms) {
    const end = this.now + ms;
    await settle();
    for (;;) {
      const due = this.timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!due) break;
      this.clearTimeout(due.id);
      this.now = due.at;
      due.fn();
      await settle();
    }
    this.now = end;
  }
}

class FakePc extends EventTarget {
  // received(): the bytes its transport has received by now, or null for a browser whose
  // statistics hold no transport.
  constructor(received = () => null) {
    super();
    this.connectionState = 'new';
    this.iceConnectionState = 'new';
    this.received = received;
  }

  async getStats() {
    const bytes = this.received();
    return new Map(bytes === null ? [] : [['T01', { type: 'transport', bytesReceived: bytes }]]);
  }

  // Moves to a connection state (and an ICE state, the same unless given), as the browser does.
  set(state, ice = state === 'connecting' ? 'checking' : state) {
    if (this.iceConnectionState !== ice) {
      this.iceConnectionState = ice;
      this.dispatchEvent(new Event('iceconnectionstatechange'));
    }
    if (this.connectionState !== state) {
      this.connectionState = state;
      this.dispatchEvent(new Event('connectionstatechange'));
    }
  }
}

test('the states of a peer connection say whether it is connected, in trouble or gone', () => {
  const cases = [
    [['new', 'new'], 'connecting'],
    [['connecting', 'checking'], 'connecting'],
    [['connected', 'connected'], 'connected'],
    [['connected', 'completed'], 'connected'],
    [['connected', 'disconnected'], 'disconnected'],  // ICE may say so first
    [['connected', 'failed'], 'failed'],
    [['disconnected', 'disconnected'], 'disconnected'],
    [['failed', 'disconnected'], 'failed'],
    [['closed', 'closed'], 'closed'],
    [['closed', 'failed'], 'closed'],                 // closed by the page: nothing to recover
    [[undefined, 'completed'], 'connected'],          // a browser without connectionState
    [[undefined, 'checking'], 'connecting'],
    [[undefined, 'failed'], 'failed'],
    [['connecting', 'connected'], 'connecting'],      // ICE alone is not the whole connection
  ];
  for (const [[state, ice], want] of cases) {
    assert.equal(linkState(state, ice), want, `${state} / ${ice}`);
  }
});

test('a connection is lost once it fails or stays disconnected for a few seconds', async () => {
  // Steps: [ms from the start, connection state, ICE state (optional)].
  const cases = [
    { name: 'connects and stays', steps: [[100, 'connecting'], [300, 'connected']], lost: null },
    { name: 'fails', steps: [[0, 'connected'], [5000, 'failed']], lost: [5000, 'the connection failed'] },
    { name: 'ICE fails first', steps: [[0, 'connected'], [5000, 'connected', 'failed']],
      lost: [5000, 'the connection failed'] },
    { name: 'stays disconnected', steps: [[0, 'connected'], [1000, 'disconnected']],
      lost: [1000 + LOST_AFTER_MS, 'the connection stayed disconnected'] },
    { name: 'comes back in time', steps: [[0, 'connected'], [1000, 'disconnected'],
      [1000 + LOST_AFTER_MS - 1, 'connected']], lost: null },
    { name: 'each disconnect has its own time', steps: [[0, 'connected'], [1000, 'disconnected'],
      [3000, 'connected'], [4000, 'disconnected']], lost: [4000 + LOST_AFTER_MS, 'the connection stayed disconnected'] },
    { name: 'disconnected, then failed', steps: [[0, 'connected'], [1000, 'disconnected'], [2000, 'failed']],
      lost: [2000, 'the connection failed'] },
    { name: 'closed by the page', steps: [[0, 'connected'], [1000, 'closed'], [2000, 'failed']], lost: null },
    { name: 'never connects', steps: [[0, 'connecting']], lost: null },  // the Reconnector's to judge
  ];
  for (const { name, steps, lost } of cases) {
    const clock = new FakeClock();
    const pc = new FakePc();
    const heard = [];
    watchConnection(pc, {
      onLost: (reason) => heard.push([clock.now, reason]),
      onConnected: () => heard.push([clock.now, 'connected']),
    }, { timers: clock });
    for (const [at, state, ice] of steps) {
      await clock.advance(at - clock.now);
      pc.set(state, ice);
    }
    await clock.advance(60000);
    const losses = heard.filter(([, what]) => what !== 'connected');
    assert.deepEqual(losses, lost ? [lost] : [], name);
  }
});

test('a connection that says connected but receives nothing is lost as well', async () => {
  // traffic(t): the bytes received by time t (ms).
  const cases = [
    { name: 'a steady stream', state: 'connected', traffic: (t) => t, lost: null },
    { name: 'a keep-alive a second', state: 'connected', traffic: (t) => Math.floor(t / 1000) * 300, lost: null },
    { name: 'stops at 2 s', state: 'connected', traffic: (t) => Math.min(t, 2000), lost: 2000 + SILENT_AFTER_MS },
    { name: 'pauses for 4 s', state: 'connected', traffic: (t) => (t < 2000 ? t : t < 6000 ? 2000 : t), lost: null },
    { name: 'never a byte', state: 'connected', traffic: () => 0, lost: 1000 + SILENT_AFTER_MS },
    { name: 'not connected yet', state: 'connecting', traffic: () => 0, lost: null },
    { name: 'no transport statistics', state: 'connected', traffic: () => null, lost: null },
  ];
  for (const { name, state, traffic, lost } of cases) {
    const clock = new FakeClock();
    const pc = new FakePc(() => traffic(clock.now));
    pc.set(state);
    const heard = [];
    watchConnection(pc, { onLost: (reason) => heard.push([clock.now, reason]) }, { timers: clock });
    await clock.advance(30000);
    assert.deepEqual(heard, lost ? [[lost, 'nothing arrived while connected']] : [], name);
  }
});

test('the watch tells each connect once and hears nothing after it ends', async () => {
  const clock = new FakeClock();
  const pc = new FakePc();
  const heard = [];
  const stop = watchConnection(pc, { onLost: (r) => heard.push(r), onConnected: () => heard.push('connected') },
    { timers: clock });
  pc.set('connected', 'checking');
  pc.set('connected', 'connected');  // the ICE state catching up is no second connect
  pc.set('disconnected');
  pc.set('connected');
  pc.set('disconnected');
  stop();
  await clock.advance(LOST_AFTER_MS);
  pc.set('failed');
  assert.deepEqual(heard, ['connected', 'connected']);
});

// The page's side of the Reconnector: each session it starts is a fake peer connection whose
// fate the test picks from a script, one entry per session:
//   connects: answered, then connected; silent: answered, never connects;
//   refused:  the agent refuses the session (HTTP 500, a failure reply); hangs: no answer ever.
class Page {
  constructor(script, options = {}) {
    this.clock = new FakeClock();
    this.script = script;
    this.sessions = [];  // { at, pc }
    this.heard = [];
    this.reconnector = new Reconnector({
      onLost: (reason) => this.heard.push(['lost', this.clock.now, reason]),
      onAttempt: () => this.heard.push(['attempt', this.clock.now]),
    }, { timers: this.clock, ...options });
  }

  connect() {
    const pc = new FakePc();
    const fate = this.script[this.sessions.length] || 'silent';
    this.sessions.push({ at: this.clock.now, pc });
    if (fate === 'refused') return Promise.reject(new Error('the agent refused the session (HTTP 500)'));
    if (fate === 'hangs') return new Promise(() => {});
    return Promise.resolve().then(() => {
      if (fate === 'connects') pc.set('connected');
      return pc;
    });
  }

  start() {
    return this.reconnector.start(() => this.connect());
  }

  get current() { return this.sessions.at(-1).pc; }
  startedAt() { return this.sessions.map((s) => s.at); }
}

test('while the network stays down, new sessions back off from 1 s to 10 s', async () => {
  const page = new Page(['connects', 'refused', 'refused', 'refused', 'refused', 'refused', 'refused',
    'refused', 'connects', 'refused', 'connects']);
  await page.start();
  await page.clock.advance(1000);
  page.current.set('failed');
  await page.clock.advance(60000);
  // The first attempt at once, then 1, 2, 4, 8, 10, 10 and 10 s after each refusal.
  assert.deepEqual(page.startedAt(), [0, 1000, 2000, 4000, 8000, 16000, 26000, 36000, 46000]);
  assert.equal(page.heard.filter(([what]) => what === 'attempt').length, 8);
  assert.equal(page.heard.filter(([what]) => what === 'lost').at(-1)[2],
    'the agent refused the session (HTTP 500)');

  // Connected again, the next loss starts the back-off from the beginning.
  page.current.set('disconnected');
  await page.clock.advance(60000);
  assert.deepEqual(page.startedAt().slice(9), [61000 + LOST_AFTER_MS, 62000 + LOST_AFTER_MS]);
});

test('a session that never connects or is never answered is given up after a while', async () => {
  const cases = [
    { name: 'ICE checks go nowhere', script: ['connects', 'silent', 'connects'] },
    { name: 'no answer ever comes', script: ['connects', 'hangs', 'connects'] },
  ];
  for (const { name, script } of cases) {
    const page = new Page(script);
    await page.start();
    page.current.set('failed');
    await page.clock.advance(60000);
    assert.deepEqual(page.startedAt(), [0, 0, CONNECT_WITHIN_MS + 1000], name);
    assert.deepEqual(page.heard[2], ['lost', CONNECT_WITHIN_MS, 'the connection never connected'], name);
    assert.equal(page.current.connectionState, 'connected', name);
  }
});

test('a first session that cannot start is reported, not tried again', async () => {
  const page = new Page(['refused']);
  await assert.rejects(page.start(), { message: 'the agent refused the session (HTTP 500)' });
  await page.clock.advance(60000);
  assert.equal(page.sessions.length, 1);
  assert.deepEqual(page.heard, []);
});

test('a first session that never connects is left to the page to report, not tried again', async () => {
  for (const script of [['silent'], ['hangs']]) {
    const page = new Page(script);
    page.start().catch(() => {});
    await page.clock.advance(60000);
    assert.equal(page.sessions.length, 1, script[0]);
    assert.deepEqual(page.heard, [], script[0]);
  }
});

test('an answer that comes after its session was given up is ignored', async () => {
  const page = new Page(['connects']);
  let answer;
  await page.start();
  page.reconnector.connect = () => new Promise((resolve) => { answer = resolve; });
  page.current.set('failed');
  await page.clock.advance(CONNECT_WITHIN_MS);  // the late attempt is given up
  const late = new FakePc();
  answer(late);
  await page.clock.advance(0);
  late.set('failed');  // watched, this would start yet another session at once
  await page.clock.advance(0);
  assert.deepEqual(page.heard.map(([what, at]) => [what, at]),
    [['lost', 0], ['attempt', 0], ['lost', CONNECT_WITHIN_MS]]);
});

test('nothing is tried after the end button or once the page goes; a hidden page waits', async () => {
  const ended = new Page(['connects', 'connects']);
  await ended.start();
  ended.reconnector.stop();
  ended.current.set('failed');
  await ended.clock.advance(60000);
  assert.equal(ended.sessions.length, 1, 'ended');

  // During a back-off: the end stops the attempt that was due.
  const backingOff = new Page(['connects', 'refused', 'connects']);
  await backingOff.start();
  backingOff.current.set('failed');
  await backingOff.clock.advance(500);
  backingOff.reconnector.stop();
  await backingOff.clock.advance(60000);
  assert.equal(backingOff.sessions.length, 2, 'ended while backing off');

  // A fresh agent's session (signaling) after the end is watched again.
  await ended.start();
  ended.current.set('failed');
  await ended.clock.advance(0);
  assert.equal(ended.sessions.length, 3, 'started again');

  const hidden = new Page(['connects', 'connects']);
  await hidden.start();
  hidden.reconnector.setHidden(true);
  hidden.current.set('failed');
  await hidden.clock.advance(60000);
  assert.equal(hidden.sessions.length, 1, 'hidden');
  hidden.reconnector.setHidden(false);
  await hidden.clock.advance(0);
  assert.deepEqual(hidden.startedAt(), [0, 60000], 'shown again');
});

test('the network coming back cuts the back-off short', async () => {
  const page = new Page(['connects', 'refused', 'refused', 'connects']);
  await page.start();
  page.current.set('failed');
  await page.clock.advance(1500);  // refused at 0 and 1000; the next waits 2 s
  page.reconnector.retryNow();
  await page.clock.advance(0);
  assert.deepEqual(page.startedAt(), [0, 0, 1000, 1500]);
  page.reconnector.retryNow();  // connected: nothing waits, nothing is tried
  await page.clock.advance(0);
  assert.equal(page.sessions.length, 4);
});

test('the page follows pagehide, visibility and online', async () => {
  const win = new EventTarget();
  const doc = new EventTarget();
  doc.visibilityState = 'visible';
  const page = new Page(['connects', 'refused', 'connects', 'connects']);
  page.reconnector.followPage(win, doc);
  await page.start();
  page.current.set('failed');
  await page.clock.advance(100);
  win.dispatchEvent(new Event('online'));
  await page.clock.advance(0);
  assert.deepEqual(page.startedAt(), [0, 0, 100], 'online');

  doc.visibilityState = 'hidden';
  doc.dispatchEvent(new Event('visibilitychange'));
  page.current.set('failed');
  await page.clock.advance(5000);
  assert.equal(page.sessions.length, 3, 'hidden');
  doc.visibilityState = 'visible';
  doc.dispatchEvent(new Event('visibilitychange'));
  await page.clock.advance(0);
  assert.equal(page.sessions.length, 4, 'visible');

  win.dispatchEvent(new Event('pagehide'));
  page.current.set('failed');
  await page.clock.advance(60000);
  assert.equal(page.sessions.length, 4, 'pagehide');
});
