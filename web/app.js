// The viewer: asks the agent for a session with a receive-only offer (video, audio and the
// "control" data channel), over the agent's HTTP API or, when the page is given a signaling
// server's address (?signal=...&agent=<id>&ticket=<viewer ticket>), through that server; shows the picture (the video track, or the pictures the
// agent sends over the data channel, painted onto a canvas), forwards input, follows the window's
// size and shows the receiving figures.
//
// For tests: window.qvStats holds the figures and the latency samples; window.qvViewer the
// picture's state (mode 'video' or 'canvas', the agent's latest replies, the sizes asked for, the
// pointer's shape, canvas figures); window.qvPc and window.qvChannel the connection; qvStats.timing
// the current session's offer, answer and first decoded frame times and qvStats.agentGoneAt when
// the signaling server last said that the agent has gone (ms, the page's clock); qvStats.reconnects
// the sessions the page started by itself after it lost its connection (reconnect.js).
import { measureLatency, measureCanvasLatency } from './latency.js';
import { startStats } from './stats.js';
import { forwardInput } from './input.js';
import { Control } from './control.js';
import { KeyFrameRequester, watchVideoStall } from './keyframes.js';
import { followAreaSize } from './resize.js';
import { PictureView } from './view.js';
import { CanvasRenderer } from './renderer.js';
import { SignalingLink, viewerUrl } from './signaling.js';
import { Reconnector } from './reconnect.js';

const video = document.getElementById('screen');
const status = document.getElementById('status');
const unmute = document.getElementById('unmute');
const end = document.getElementById('end');
const overlay = document.getElementById('stats');
const view = new PictureView(document.getElementById('view'), video, document.getElementById('canvas'));

const stats = {
  state: 'new', samples: [], received: [], frames: [], unreadable: 0, last: null, error: null, sessions: 0,
  timing: null, reconnects: 0,
};
window.qvStats = stats;
const viewer = {
  mode: view.mode, lastReply: {}, resizesSent: [], cursor: 'default', keyFrameRequests: 0, ended: false,
};
window.qvViewer = viewer;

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

async function requestAnswerOverHttp(offer) {
  const token = query.get('token');
  const url = token === null ? '/api/session' : `/api/session?token=${encodeURIComponent(token)}`;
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
async function startSession(requestAnswer) {
  const config = window.qvConfig || {};
  const pc = new RTCPeerConnection({ iceServers: config.iceServers || [] });
  const lifetime = new AbortController();
  window.qvPc = pc;
  pc.addTransceiver('video', { direction: 'recvonly' });
  pc.addTransceiver('audio', { direction: 'recvonly' });
  const channel = pc.createDataChannel('control');
  channel.binaryType = 'arraybuffer';
  window.qvChannel = channel;
  const control = new Control(channel, view, viewer);
  session = { pc, control, close: () => { lifetime.abort(); pc.close(); } };
  const keyFrames = new KeyFrameRequester(control, viewer);
  followAreaSize(view.area, control, viewer, { signal: lifetime.signal });
  paintDataChannelPictures(channel, keyFrames);
  const timing = { offerAt: null, answerAt: null, firstFrameAt: null };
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
      show(`Connection ${pc.connectionState}`);
    }
  });

  await pc.setLocalDescription(await pc.createOffer());
  await gatheringComplete(pc);
  timing.offerAt = performance.now();
  const answer = await requestAnswer(pc.localDescription.sdp);
  timing.answerAt = performance.now();
  await pc.setRemoteDescription({ type: 'answer', sdp: answer });
  watchVideoStall(pc, (reason) => {
    if (view.mode === 'video') keyFrames.request(reason);
  });
  startStats(pc, overlay, stats, viewer);
  return pc;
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

forwardInput(view, currentControl);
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
      reconnector.start(() => startSession(requestAnswer)).catch(reportFailure);
    },
    onAgentGone: () => {
      stats.agentGoneAt = performance.now();
      if (!viewer.ended) show('Waiting for the agent…');
    },
    onLinkDown: () => show('The signaling server is out of reach; trying again…'),
  });
}

if (query.get('signal')) startWithSignaling();
else reconnector.start(() => startSession(requestAnswerOverHttp)).catch(reportFailure);
