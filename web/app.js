// The viewer: asks the agent for a session over its HTTP API with a receive-only offer (video,
// audio and the "control" data channel), shows the picture (the video track, or the pictures the
// agent sends over the data channel, painted onto a canvas), forwards input, follows the window's
// size and shows the receiving figures.
//
// For tests: window.qvStats holds the figures and the latency samples; window.qvViewer the
// picture's state (mode 'video' or 'canvas', the agent's latest replies, the sizes asked for, the
// pointer's shape, canvas figures); window.qvPc and window.qvChannel the connection.
import { measureLatency, measureCanvasLatency } from './latency.js';
import { startStats } from './stats.js';
import { forwardInput } from './input.js';
import { Control } from './control.js';
import { KeyFrameRequester, watchVideoStall } from './keyframes.js';
import { followAreaSize } from './resize.js';
import { PictureView } from './view.js';
import { CanvasRenderer } from './renderer.js';

const video = document.getElementById('screen');
const status = document.getElementById('status');
const unmute = document.getElementById('unmute');
const end = document.getElementById('end');
const overlay = document.getElementById('stats');
const view = new PictureView(document.getElementById('view'), video, document.getElementById('canvas'));

const stats = { state: 'new', samples: [], received: [], unreadable: 0, last: null, error: null };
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
async function requestAnswer(offer) {
  const query = new URLSearchParams(location.search);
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

async function connect() {
  const config = window.qvConfig || {};
  const pc = new RTCPeerConnection({ iceServers: config.iceServers || [] });
  window.qvPc = pc;
  pc.addTransceiver('video', { direction: 'recvonly' });
  pc.addTransceiver('audio', { direction: 'recvonly' });
  const channel = pc.createDataChannel('control');
  channel.binaryType = 'arraybuffer';
  window.qvChannel = channel;
  const control = new Control(channel, view, viewer);
  const keyFrames = new KeyFrameRequester(control, viewer);
  forwardInput(view, control);
  followAreaSize(view.area, control, viewer);
  paintDataChannelPictures(channel, keyFrames);
  end.addEventListener('click', () => {
    if (!control.send('terminate')) return;
    viewer.ended = true;
    end.disabled = true;
    show('Session ended');
  });

  const stream = new MediaStream();
  pc.addEventListener('track', (e) => {
    presentAtOnce(e.receiver);
    stream.addTrack(e.track);
    if (video.srcObject !== stream) video.srcObject = stream;
    play();
  });
  pc.addEventListener('connectionstatechange', () => {
    stats.state = pc.connectionState;
    if (pc.connectionState === 'connected') show('');
    if (['failed', 'closed', 'disconnected'].includes(pc.connectionState) && !viewer.ended) {
      show(`Connection ${pc.connectionState}`);
    }
  });
  // Closing the page closes the connection, so the agent sees the session end at once.
  window.addEventListener('pagehide', () => pc.close());

  await pc.setLocalDescription(await pc.createOffer());
  await gatheringComplete(pc);
  const answer = await requestAnswer(pc.localDescription.sdp);
  await pc.setRemoteDescription({ type: 'answer', sdp: answer });
  measureLatency(video, stats);
  watchVideoStall(pc, (reason) => {
    if (view.mode === 'video') keyFrames.request(reason);
  });
  startStats(pc, overlay, stats, viewer);
}

connect().catch((err) => {
  stats.error = String(err);
  show(`✗ ${err.message || err}`);
});
