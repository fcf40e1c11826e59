// Unit test of the page's decisions that need no browser: the size the page asks the desk for,
// when the video counts as stalled, how often key frames are asked for, what the page makes of
// the signaling server's messages, what a wheel turn sends, and which ICE servers the page takes.
// usage: node viewer_test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { resizeTarget } from '../../web/resize.js';
import { KeyFrameRequester, StallDetector } from '../../web/keyframes.js';
import { SignalingLink, viewerUrl } from '../../web/signaling.js';
import { stillScreen } from '../../web/stats.js';
import { wheelCommands } from '../../web/wheel.js';
import { fetchIceServers, newPeerConnection, relayTrouble, watchRelayErrors } from '../../web/ice.js';

test('the size asked for is even and within what the agent accepts', () => {
  const cases = [
    { area: [1280, 720], want: [1280, 720] },
    { area: [1281, 721], want: [1280, 720] },        // odd device pixels round down to even
    { area: [1919.6, 1079.4], want: [1918, 1078] },  // fractions never round up past the area
    { area: [480, 320], want: [480, 320] },          // the smallest accepted, both ends included
    { area: [3840, 2160], want: [3840, 2160] },      // the largest accepted
    { area: [300, 200], want: [480, 320] },          // a tiny window still gets a picture
    { area: [5120, 2880], want: [3840, 2160] },      // a 5K screen gets the largest
    { area: [479, 2161], want: [480, 2160] },
    { area: [0, 0], want: [480, 320] },
    { area: [NaN, 1000], want: [480, 1000] },
  ];
  for (const { area, want } of cases) {
    assert.deepEqual(resizeTarget(...area), { width: want[0], height: want[1] }, `area ${area}`);
  }
});

test('the video counts as stalled when frames stop while packets still arrive', () => {
  // Readings: [ms, framesDecoded, packetsReceived, stalled?]
  const cases = [
    { name: 'frames rising', readings: [[0, 1, 10, false], [500, 5, 20, false], [1000, 9, 30, false], [1500, 12, 40, false]] },
    { name: 'frames stop, packets go on', readings: [[0, 9, 10, false], [500, 9, 20, false], [1000, 9, 30, true], [1500, 9, 40, true]] },
    { name: 'nothing arrives at all', readings: [[0, 9, 10, false], [1000, 9, 10, false], [5000, 9, 10, false]] },
    { name: 'never a frame while packets arrive', readings: [[0, 0, 5, false], [999, 0, 50, false], [1000, 0, 60, true]] },
    { name: 'frames resume', readings: [[0, 9, 10, false], [500, 9, 20, false], [1000, 9, 30, true], [1500, 10, 40, false], [2000, 10, 50, false]] },
    // A still screen: one keep-alive a second, its packets read once before it is decoded.
    { name: 'keep-alives of a still screen', readings: [[0, 9, 10, false], [500, 9, 10, false], [1000, 9, 13, false], [1500, 10, 13, false],
      [2000, 10, 13, false], [2500, 10, 16, false], [3000, 11, 16, false], [3500, 11, 16, false], [4000, 11, 19, false], [4500, 11, 19, false]] },
    { name: 'keep-alives that no longer decode', readings: [[0, 9, 10, false], [1000, 9, 13, false], [2000, 9, 16, true]] },
    { name: 'counters start over', readings: [[0, 90, 100, false], [500, 2, 5, false], [1000, 2, 10, false], [1500, 2, 15, true]] },
  ];
  for (const { name, readings } of cases) {
    const detector = new StallDetector({ stallMs: 1000 });
    const got = readings.map(([ms, frames, packets]) => detector.update(ms, frames, packets));
    assert.deepEqual(got, readings.map((r) => r[3]), name);
  }
});

test('a keep-alive about once a second is a still screen, a longer gap a freeze', () => {
  const cases = [
    { fps: 30, msSinceFrame: 0, still: false },
    { fps: 1, msSinceFrame: 0, still: true },
    { fps: 0, msSinceFrame: 1400, still: true },    // the keep-alive fell just outside the second
    { fps: 0, msSinceFrame: 2600, still: false },   // two keep-alives missing: frozen
    { fps: 2, msSinceFrame: 100, still: false },    // slow motion is still a rate
    { fps: 0, msSinceFrame: Infinity, still: false },  // no picture yet
  ];
  for (const { fps, msSinceFrame, still } of cases) {
    assert.equal(stillScreen(fps, msSinceFrame), still, `${fps} fps, ${msSinceFrame} ms`);
  }
});

test('a wheel turn is one notch per axis that moved, sideways as a command of its own', () => {
  const cases = [
    { delta: [0, 100], want: [['wheel', { button: -1 }]] },  // towards the viewer: down
    { delta: [0, -3], want: [['wheel', { button: 1 }]] },
    { delta: [0, 0.5], want: [['wheel', { button: -1 }]] },  // a touchpad's part of a notch
    { delta: [100, 0], want: [['hwheel', { amount: 1 }]] },  // to the right
    { delta: [-0.25, 0], want: [['hwheel', { amount: -1 }]] },
    { delta: [-40, 120], want: [['wheel', { button: -1 }], ['hwheel', { amount: -1 }]] },
    { delta: [0, 0], want: [] },
    { delta: [NaN, NaN], want: [] },
  ];
  for (const { delta, want } of cases) {
    assert.deepEqual(wheelCommands(...delta), want, `delta ${delta}`);
  }
});

test('key frames are asked for at most once per interval, and only when sent', () => {
  let now = 0;
  let open = true;
  const sent = [];
  const control = { send: (command) => open && sent.push(command) > 0 };
  const viewer = { keyFrameRequests: 0 };
  const requester = new KeyFrameRequester(control, viewer, { intervalMs: 1500, now: () => now });
  const steps = [
    { at: 0, sent: true },
    { at: 100, sent: false },
    { at: 1499, sent: false },
    { at: 1500, sent: true },
    { at: 3500, open: false, sent: false },  // a closed channel does not use up the interval
    { at: 3600, sent: true },
  ];
  for (const step of steps) {
    now = step.at;
    open = step.open ?? true;
    assert.equal(requester.request('stalled'), step.sent, `at ${step.at} ms`);
  }
  assert.deepEqual(sent, ['request_keyframe', 'request_keyframe', 'request_keyframe']);
  assert.equal(viewer.keyFrameRequests, 3);
});

test('the viewer endpoint carries the agent and the ticket, escaped', () => {
  assert.equal(viewerUrl('wss://signal.test:8443', 'desk 1', 'a&b#c'),
    'wss://signal.test:8443/ws/viewer?agent=desk+1&ticket=a%26b%23c');
  assert.equal(viewerUrl('ws://127.0.0.1:8443/ws/viewer', 'd', null), 'ws://127.0.0.1:8443/ws/viewer?agent=d');
});

// A stand-in for the browser's WebSocket: records what the page sends, delivers what the test says.
class FakeSocket extends EventTarget {
  static OPEN = 1;
  constructor(url) {
    super();
    this.url = url;
    this.readyState = FakeSocket.OPEN;
    this.sent = [];
    FakeSocket.last = this;
  }
  send(text) { this.sent.push(text); }
  deliver(message) {
    const event = new Event('message');
    event.data = typeof message === 'string' ? message : JSON.stringify(message);
    this.dispatchEvent(event);
  }
}

test('the signaling link sends offers and turns answers and failures into results', async () => {
  globalThis.WebSocket = FakeSocket;
  const heard = [];
  const link = new SignalingLink('ws://x/ws/viewer?agent=a', {
    onAgentReady: () => heard.push('ready'), onAgentGone: () => heard.push('gone'),
  });
  const socket = FakeSocket.last;
  socket.deliver('not json');
  socket.deliver({ type: 'agent-ready', agent_id: 'a' });
  assert.deepEqual(heard, ['ready']);

  const answered = link.requestAnswer('v=0 offer', 's-1');
  assert.deepEqual(socket.sent, ['{"type":"webrtc-offer","sdp":"v=0 offer","session_id":"s-1"}\n']);
  socket.deliver({ type: 'webrtc-answer', agent_id: 'a', sdp: 'v=0 answer', session_id: 's-1' });
  assert.equal(await answered, 'v=0 answer');

  const cases = [
    { reply: { type: 'webrtc-answer', sdp: 'ERROR: no H264 in the offer' },
      error: 'the agent could not start the session: no H264 in the offer' },
    { reply: { type: 'webrtc-answer' }, error: 'the agent sent an answer without SDP' },
    { reply: { type: 'agent-gone', agent_id: 'a' }, error: 'the agent has gone' },
  ];
  for (const { reply, error } of cases) {
    const pending = link.requestAnswer('v=0', '');
    assert.ok(!socket.sent.at(-1).includes('session_id'), 'no session id, no member');
    socket.deliver(reply);
    await assert.rejects(pending, { message: error });
  }
  assert.deepEqual(heard, ['ready', 'gone']);

  const first = link.requestAnswer('v=0 first', '');
  const second = link.requestAnswer('v=0 second', '');
  await assert.rejects(first, { message: 'a newer offer replaced this one' });
  socket.deliver({ type: 'webrtc-answer', sdp: 'v=0 for the second' });
  assert.equal(await second, 'v=0 for the second');
  delete globalThis.WebSocket;
});

test('the signaling link keeps the server\'s latest ICE servers for the next session, and none for a fresh link', () => {
  globalThis.WebSocket = FakeSocket;
  const stun = { urls: ['stun:s:3478'] };
  const turn = (user) => ({ urls: ['turn:r:3478'], username: `${user}:a`, credential: 'c' });
  const cases = [
    { name: 'a server without servers', messages: [], want: null },
    { name: 'the list before agent-ready', messages: [{ type: 'ice-servers', iceServers: [stun, turn(1)] }],
      want: [stun, turn(1)] },
    { name: 'the newest list', messages: [{ type: 'ice-servers', iceServers: [turn(1)] },
      { type: 'ice-servers', iceServers: [turn(2)] }], want: [turn(2)] },
    { name: 'an empty list', messages: [{ type: 'ice-servers', iceServers: [] }], want: [] },
    { name: 'not a list', messages: [{ type: 'ice-servers', iceServers: [turn(1)] },
      { type: 'ice-servers', iceServers: 'stun:s' }, { type: 'ice-servers' }], want: [turn(1)] },
  ];
  for (const { name, messages, want } of cases) {
    const seen = [];
    const link = new SignalingLink('ws://x/ws/viewer?agent=a', { onAgentReady: () => seen.push(link.iceServers) });
    for (const message of messages) FakeSocket.last.deliver(message);
    FakeSocket.last.deliver({ type: 'agent-ready', agent_id: 'a' });
    assert.deepEqual(seen, [want], name);
    link.open();
    assert.equal(link.iceServers, null, `${name}: a fresh link waits for its own list`);
  }
  delete globalThis.WebSocket;
});

test('the page takes the agent\'s ICE servers, and its defaults when the agent has none to say', async () => {
  const servers = [{ urls: ['stun:s:3478'] }, { urls: ['turn:r:3478'], username: 'u', credential: 'c' }];
  const answer = (status, body) => async () => ({ ok: status === 200, status, json: async () => body });
  const cases = [
    { name: 'the list', fetchFn: answer(200, { iceServers: servers }), want: servers },
    { name: 'an empty list', fetchFn: answer(200, { iceServers: [] }), want: [] },
    { name: 'an older agent without the route', fetchFn: answer(404, null), want: null },
    { name: 'a refused token', fetchFn: answer(403, null), want: null },
    { name: 'not the list', fetchFn: answer(200, { iceServers: 'stun:s' }), want: null },
    { name: 'not JSON', fetchFn: async () => ({ ok: true, json: async () => { throw new SyntaxError('x'); } }), want: null },
    { name: 'out of reach', fetchFn: async () => { throw new TypeError('failed to fetch'); }, want: null },
  ];
  for (const { name, fetchFn, want } of cases) {
    let asked = null;
    const got = await fetchIceServers('/api/ice-servers?token=t', (url, options) => {
      asked = { url, options };
      return fetchFn();
    });
    assert.deepEqual(got, want, name);
    assert.deepEqual(asked, { url: '/api/ice-servers?token=t', options: { cache: 'no-store' } }, name);
  }
});

test('a configuration the browser refuses falls back to the defaults, and ?relay=1 holds for both', () => {
  const defaults = [{ urls: ['stun:default:3478'] }];
  const agents = [{ urls: ['turn:bad url'] }];
  const made = [];
  const create = (config) => {
    made.push(config);
    if (config.iceServers === agents) throw new DOMException('bad URL', 'SyntaxError');
    return { config };
  };
  const warn = console.warn;
  console.warn = () => {};
  try {
    assert.deepEqual(newPeerConnection(create, agents, defaults, true).config,
      { iceServers: defaults, iceTransportPolicy: 'relay' });
    assert.equal(made.length, 2);
    assert.deepEqual(newPeerConnection(create, null, undefined, false).config, { iceServers: [] });
    const good = [{ urls: ['stun:s:1'] }];
    assert.deepEqual(newPeerConnection(create, good, defaults, false).config, { iceServers: good });
  } finally {
    console.warn = warn;
  }
});

test('what the relays answered is kept once each, for the TURN URLs only', () => {
  const pc = new EventTarget();
  const errors = watchRelayErrors(pc);
  const fire = (url, errorCode, errorText) => {
    const e = new Event('icecandidateerror');
    Object.assign(e, { url, errorCode, errorText });
    pc.dispatchEvent(e);
  };
  fire('turn:r:3478?transport=udp', 401, 'Unauthorized.');
  fire('turn:r:3478?transport=udp', 401, 'Unauthorized.');
  fire('stun:s:3478', 701, 'STUN host lookup received error.');
  fire('turns:r:5349?transport=tcp', 701, '');
  assert.deepEqual(errors, ['turn:r:3478?transport=udp: 401 Unauthorized.', 'turns:r:5349?transport=tcp: 701']);
  assert.equal(relayTrouble(errors), ' (TURN relay: turn:r:3478?transport=udp: 401 Unauthorized.; turns:r:5349?transport=tcp: 701)');
  assert.equal(relayTrouble([]), '');
});
