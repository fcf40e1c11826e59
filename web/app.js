// The viewer: asks the agent for a session over its HTTP API with a receive-only offer (video,
// audio and the "control" data channel), plays what arrives, forwards input, and shows the
// receiving figures. window.qvStats holds the figures and the latency samples for tests.
import { measureLatency } from './latency.js';
import { startStats } from './stats.js';
import { forwardInput } from './input.js';

const video = document.getElementById('screen');
const status = document.getElementById('status');
const unmute = document.getElementById('unmute');
const overlay = document.getElementById('stats');

const stats = { state: 'new', samples: [], received: [], unreadable: 0, last: null, error: null };
window.qvStats = stats;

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

async function connect() {
  const config = window.qvConfig || {};
  const pc = new RTCPeerConnection({ iceServers: config.iceServers || [] });
  window.qvPc = pc;
  pc.addTransceiver('video', { direction: 'recvonly' });
  pc.addTransceiver('audio', { direction: 'recvonly' });
  const channel = pc.createDataChannel('control');
  window.qvChannel = channel;
  forwardInput(video, channel);

  const stream = new MediaStream();
  pc.addEventListener('track', (e) => {
    stream.addTrack(e.track);
    if (video.srcObject !== stream) video.srcObject = stream;
    play();
  });
  pc.addEventListener('connectionstatechange', () => {
    stats.state = pc.connectionState;
    if (pc.connectionState === 'connected') show('');
    if (['failed', 'closed', 'disconnected'].includes(pc.connectionState)) {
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
  startStats(pc, overlay, stats);
}

connect().catch((err) => {
  stats.error = String(err);
  show(`✗ ${err.message || err}`);
});
