// The viewer: asks the agent for a session with a receive-only offer (video, audio and the
// "control" data channel), over the agent's HTTP API or, when the page is given a signaling
// server's address (?signal=...&agent=<id>&ticket=<viewer ticket>), through that server; shows the picture (the video track, or the pictures the
// agent sends over the data channel, painted onto a canvas), forwards input, follows the window's
// size and shows the receiving figures.
//
// For tests: window.qvStats holds the figures and the latency samples; window.qvViewer the
// picture's state (mode 'video' or 'canvas', the agent's latest replies, the sizes asked for, the
// pointer's shape, canvas figures); window.qvPc and window.qvChannel the connection; qvStats.timing
// the current session's start, offer (once gathered), answer and first decoded frame times and qvStats.agentGoneAt when
// the signaling server last said that the agent has gone (ms, the page's clock); qvStats.relayErrors
// what the TURN relays answered when they gave no candidate; qvStats.reconnects the sessions the
// page started by itself after it lost its connection (reconnect.js).
//
// Over the HTTP API the page first asks the agent for its ICE servers (/api/ice-servers), so that
// its candidates reach the same STUN server and TURN relay; ?relay=1 restricts it to relayed
// candidates (iceTransportPolicy 'relay').
import { measureLatency, measureCanvasLatency } from './latency.js';
import { startStats } from './stats.js';
import { forwardInput } from './input.js';
import { Control } from './control.js';
import { ClipboardShare } from './clipboard.js';
import { KeyFrameRequester, watchVideoStall } from './keyframes.js';
import { followAreaSize } from './resize.js';
import { PictureView } from './view.js';
import { CanvasRenderer } from './renderer.js';
import { SignalingLink, viewerUrl } from './signaling.js';
import { fetchIceServers, newPeerConnection, relayTrouble, watchRelayErrors } from './ice.js';
import { Reconnector } from './reconnect.js';

const video = document.getElementById('screen');
const status = document.getElementById('status');
const unmute = document.getElementById('unmute');
const end = document.getElementById('end');
const overlay = document.getElementById('stats');
const view = new PictureView(document.getElementById('view'), video, document.getElementById('canvas'));

const stats = {
  state: 'new', samples: [], received: [], frames: [], unreadable: 0, last: null, error: null, sessions: 0,
  timing: null, relayErrors: [], reconnects: 0,
};
window.qvStats = stats;
const viewer = {
  mode: view.mode, lastReply: {}, resizesSent: [], cursor: 'default', keyFrameRequests: 0, ended: false,
};
window.qvViewer = viewer;
const clipboard = new ClipboardShare(view.area, viewer);

// A remote desk is interactive: a frame is shown as soon as it is decoded, without the playout
// delay a receiver adds by default to smooth out network jitter.
function presentAtOnce(receiver) {
  if (receiver.track.kind !== 'video') return;
  if ('jitterBufferTarget' in receiver) receiver.jitterBufferTarget = 0;
  else receiver.playoutDelayHint = 0;
}

function show(text) {
  status.textContent = text;
}

// Resolves once gathering is complete, since the agent takes the offer with all its candidates;
// a gathering that hangs (an unreachable STUN server) is cut short with what there is.
function gatheringComplete(pc, timeoutMs = 5000) {
  if (pc.iceGatheringState === 'complete') return Promise.resolve();
  return new Promise((resolve) => {
    setTimeout(resolve, timeoutMs);
    pc.addEventListener('icegatheringstatechange', () => {
      if (pc.iceGatheringState === 'complete') resolve();
    });
  });
}

// The page's own query carries what the agent needs beside the offer: the access token and the
// desk session whose sound the connection should play.
const query = new URLSearchParams(location.search);

function apiUrl(path) {
  const token = query.get('token');
  return token === null ? path : `${path}?token=${encodeURIComponent(token)}`;
}

async function requestAnswerOverHttp(offer) {
  const url = apiUrl('/api/session');
  const request = { offer, screen: 0 };
  if (query.get('session_id')) request.session_id = query.get('session_id');
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(request),
  });
  if (!response.ok) throw new Error(`the agent refused the session (HTTP ${response.status})`);
  return (await response.json()).answer;
}

// Sound needs a user gesture in most browsers: start muted when refused and offer a button.
async function play() {
  try {
    await video.play();
  } catch (err) {
    video.muted = true;
    unmute.hidden = false;
    await video.play().catch(() => {});
  }
}

unmute.addEventListener('click', () => {
  video.muted = false;
  unmute.hidden = true;
  video.play().catch(() => {});
});

// Pictures that come over the data channel: the first one switches the page to the canvas.
function paintDataChannelPictures(channel, keyFrames) {
  const renderer = new CanvasRenderer(view.canvas, viewer, {
    onDrawn: measureCanvasLatency(stats),
    onNeedKeyFrame: (reason) => keyFrames.request(reason),
  });
  channel.addEventListener('message', (e) => {
    if (typeof e.data === 'string') return;
    const receivedAt = performance.now();
    if (view.mode !== 'canvas') {
      view.useCanvas();
      viewer.mode = view.mode;
    }
    renderer.receive(e.data, receivedAt);
  });
}

// The session in progress: its peer connection and its "control" channel; null before the first.
let session = null;
const noChannel = { send: () => false };
const currentControl = { send: (command, data) => (session ? session.control : noChannel).send(command, data) };

// One peer connection with its tracks and channel; the page-wide parts (input, the stamp reader,
// the end button) reach it through `session`. The signal ends what the session set up.
async function startSession(requestAnswer, iceServers = null) {
  const pc = newPeerConnection((config) => new RTCPeerConnection(config), iceServers,
    (window.qvConfig || {}).iceServers, query.get('relay') === '1');
  const relayErrors = watchRelayErrors(pc);
  stats.relayErrors = relayErrors;
  const lifetime = new AbortController();
  window.qvPc = pc;
  pc.addTransceiver('video', { direction: 'recvonly' });
  pc.addTransceiver('audio', { direction: 'recvonly' });
  const channel = pc.createDataChannel('control');
  channel.binaryType = 'arraybuffer';
  window.qvChannel = channel;
  const control = new Control(channel, view, viewer);
  clipboard.attach(channel);
  session = { pc, control, close: () => { lifetime.abort(); pc.close(); } };
  const keyFrames = new KeyFrameRequester(control, viewer);
  followAreaSize(view.area, control, viewer, { signal: lifetime.signal });
  paintDataChannelPictures(channel, keyFrames);
  const timing = { startedAt: performance.now(), offerAt: null, answerAt: null, firstFrameAt: null };
  stats.timing = timing;
  stats.sessions++;

  const stream = new MediaStream();
  pc.addEventListener('track', (e) => {
    presentAtOnce(e.receiver);
    stream.addTrack(e.track);
    if (video.srcObject !== stream) {
      video.srcObject = stream;
      video.requestVideoFrameCallback((now) => { timing.firstFrameAt = now; });
    }
    play();
  });
  pc.addEventListener('connectionstatechange', () => {
    stats.state = pc.connectionState;
    if (pc.connectionState === 'connected') show('');
    if (['failed', 'closed', 'disconnected'].includes(pc.connectionState) && !viewer.ended) {
      show(`Connection ${pc.connectionState}${relayTrouble(relayErrors)}`);
    }
  });

  await pc.setLocalDescription(await pc.createOffer());
  await gatheringComplete(pc);
  // Restricted to a relay that gave nothing, the page has no path at all: say so at once.
  if (query.get('relay') === '1' && !pc.localDescription.sdp.includes('a=candidate:')) {
    session.close();
    throw new Error(`no relayed candidate: the TURN relay is out of reach or refused the credentials${relayTrouble(relayErrors)}`);
  }
  if (relayErrors.length) show(`Connecting…${relayTrouble(relayErrors)}`);
  timing.offerAt = performance.now();
  const answer = await requestAnswer(pc.localDescription.sdp);
  timing.answerAt = performance.now();
  await pc.setRemoteDescription({ type: 'answer', sdp: answer });
  giveUpUnlessConnected(pc, relayErrors, lifetime.signal);
  watchVideoStall(pc, (reason) => {
    if (view.mode === 'video') keyFrames.request(reason);
  });
  startStats(pc, overlay, stats, viewer);
  return pc;
}

// The agent closes a connection that has not connected 30 s after its offer, and tells nobody:
// the page gives up then too, rather than show "connecting" for ever.
const CONNECT_TIMEOUT_MS = 30000;

function giveUpUnlessConnected(pc, relayErrors, signal) {
  const timer = setTimeout(() => {
    if (pc.connectionState === 'connected' || viewer.ended) return;
    session?.close();
    reportFailure(new Error(`no connection within ${CONNECT_TIMEOUT_MS / 1000} s${relayTrouble(relayErrors)}`));
  }, CONNECT_TIMEOUT_MS);
  signal.addEventListener('abort', () => clearTimeout(timer));
}

// A lost connection is replaced by a new session, made the way the last one was.
const reconnector = new Reconnector({
  onLost: () => show('Reconnecting…'),
  onAttempt: () => { session?.close(); stats.reconnects++; },
});
reconnector.followPage(window, document);

function reportFailure(err) {
  stats.error = String(err);
  show(`✗ ${err.message || err}`);
}

forwardInput(view, clipboard.gate(currentControl));
measureLatency(video, stats);
end.addEventListener('click', () => {
  if (!currentControl.send('terminate')) return;
  reconnector.stop();
  viewer.ended = true;
  end.disabled = true;
  show('Session ended');
});
// Closing the page closes the connection, so the agent sees the session end at once.
window.addEventListener('pagehide', () => session?.close());

// Through a signaling server, every registration of the agent is a fresh agent process (the old
// one has ended, and its session with it): the page starts a new session with it each time.
function startWithSignaling() {
  const link = new SignalingLink(viewerUrl(query.get('signal'), query.get('agent'), query.get('ticket')), {
    onAgentReady: () => {
      session?.close();
      viewer.ended = false;
      end.disabled = false;
      show('Connecting…');
      const requestAnswer = (offer) => link.requestAnswer(offer, query.get('session_id'));
      // The server's latest ICE servers at each attempt: it sends fresh credentials with them.
      reconnector.start(() => startSession(requestAnswer, link.iceServers)).catch(reportFailure);
    },
    onAgentGone: () => {
      stats.agentGoneAt = performance.now();
      if (!viewer.ended) show('Waiting for the agent…');
    },
    onLinkDown: () => show('The signaling server is out of reach; trying again…'),
  });
}

if (query.get('signal')) startWithSignaling();
else {
  // Each attempt asks for the ICE servers again: a relay's credentials are fresh per session.
  reconnector.start(() => fetchIceServers(apiUrl('/api/ice-servers'))
    .then((servers) => startSession(requestAnswerOverHttp, servers))).catch(reportFailure);
}
