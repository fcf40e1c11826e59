// Once a second: the receiving side's figures from getStats (resolution, frame rate, bitrate,
// round-trip time, frames dropped, audio packets) into sink.last and the overlay, together with
// the latency percentiles of the stamp samples. When the pictures come over the data channel the
// resolution, frame rate and bitrate are those of the canvas and the channel instead. A still
// screen shows as "still": the agent then sends only a keep-alive frame about once a second,
// which is neither a low frame rate nor a freeze.
import { percentile } from './latency.js';

// Below this rate with a frame in the last STILL_GAP_MS the desk is still; a longer gap than a
// keep-alive's is a freeze.
export const STILL_FPS = 2;
export const STILL_GAP_MS = 2500;

// fps over the last second; msSinceFrame since a frame last came.
export function stillScreen(fps, msSinceFrame) {
  return fps < STILL_FPS && msSinceFrame <= STILL_GAP_MS;
}

// When a frame last came: now when frames grew since before, else as before.
function lastFrameAt(nowMs, frames, before, framesBefore) {
  if (frames === 0) return -Infinity;  // no picture yet: not still either
  if (!before || frames !== framesBefore || before.lastFrameAt === undefined) return nowMs;
  return before.lastFrameAt;
}

function collect(report) {
  const out = { video: null, audio: null, pair: null, channel: null };
  report.forEach((r) => {
    if (r.type === 'data-channel' && r.label === 'control') out.channel = r;
    if (r.type === 'inbound-rtp' && r.kind === 'video') out.video = r;
    if (r.type === 'inbound-rtp' && r.kind === 'audio') out.audio = r;
    if (r.type === 'candidate-pair' && r.nominated && r.state === 'succeeded') out.pair = r;
  });
  return out;
}

function summarise(now, before) {
  const v = now.video || {};
  const seconds = before ? (v.timestamp - before.timestamp) / 1000 : 0;
  // How much a counter of the report grew since the report before.
  const growth = (key) => (v[key] || 0) - ((before && before.raw[key]) || 0);
  const rate = (key) => (seconds > 0 ? growth(key) / seconds : 0);
  // Milliseconds per unit over the last second: seconds of key per count of perKey.
  const msPer = (key, perKey) => (growth(perKey) > 0 ? (growth(key) / growth(perKey)) * 1000 : NaN);
  const fps = seconds > 0 ? rate('framesDecoded') : v.framesPerSecond || 0;
  const frameAt = lastFrameAt(v.timestamp, v.framesDecoded || 0, before, before && before.framesDecoded);
  return {
    timestamp: v.timestamp,
    width: v.frameWidth || 0,
    height: v.frameHeight || 0,
    framesDecoded: v.framesDecoded || 0,
    framesDropped: v.framesDropped || 0,
    bytesReceived: v.bytesReceived || 0,
    fps,
    lastFrameAt: frameAt,
    still: seconds > 0 && stillScreen(fps, v.timestamp - frameAt),
    bitrate: seconds > 0 ? rate('bytesReceived') * 8 : 0,
    rttMs: now.pair && now.pair.currentRoundTripTime !== undefined ? now.pair.currentRoundTripTime * 1000 : NaN,
    audioPackets: now.audio ? now.audio.packetsReceived || 0 : 0,
    jitterBufferMs: msPer('jitterBufferDelay', 'jitterBufferEmittedCount'),
    decodeMs: msPer('totalDecodeTime', 'framesDecoded'),
    raw: v,
  };
}

// The canvas's figures in the same form: frames drawn and the channel's bytes.
function summariseCanvas(now, before, viewer) {
  const s = summarise(now, before);
  const c = now.channel || {};
  const seconds = before ? (c.timestamp - before.channelAt) / 1000 : 0;
  const fps = seconds > 0 ? (viewer.framesDrawn - before.framesDrawn) / seconds : 0;
  const frameAt = lastFrameAt(c.timestamp, viewer.framesDrawn, before, before && before.framesDrawn);
  return Object.assign(s, {
    width: viewer.width || 0,
    height: viewer.height || 0,
    framesDrawn: viewer.framesDrawn,
    fps,
    lastFrameAt: frameAt,
    still: seconds > 0 && stillScreen(fps, c.timestamp - frameAt),
    bitrate: seconds > 0 ? (((c.bytesReceived || 0) - before.channelBytes) * 8) / seconds : 0,
    channelAt: c.timestamp,
    channelBytes: c.bytesReceived || 0,
  });
}

function format(s, latency, viewer) {
  const ms = (value) => (Number.isNaN(value) ? '–' : `${value.toFixed(1)} ms`);
  const canvas = viewer.mode === 'canvas';
  return [
    `${s.width}×${s.height}  ${s.still ? 'still' : `${s.fps.toFixed(1)} fps`}${canvas ? '  data channel' : ''}`,
    `${(s.bitrate / 1e6).toFixed(2)} Mbit/s  RTT ${ms(s.rttMs)}`,
    canvas
      ? `chunked ${viewer.chunked}  lost ${viewer.dropped}  audio pkts ${s.audioPackets}`
      : `dropped ${s.framesDropped}  audio pkts ${s.audioPackets}`,
    canvas ? null : `jitter buffer ${ms(s.jitterBufferMs)}  decode ${ms(s.decodeMs)}`,
    `latency p50 ${ms(percentile(latency, 50))}  p95 ${ms(percentile(latency, 95))}`,
  ].filter((line) => line !== null).join('\n');
}

// viewer: the page's picture state (app.js); its mode says where the pictures come from.
export function startStats(pc, element, sink, viewer) {
  let before = null;
  const timer = setInterval(async () => {
    if (pc.connectionState === 'closed') {
      clearInterval(timer);
      return;
    }
    const report = collect(await pc.getStats());
    const canvas = viewer.mode === 'canvas';
    const summary = canvas ? summariseCanvas(report, before, viewer) : summarise(report, before);
    before = summary;
    sink.last = summary;
    element.textContent = format(summary, sink.samples.slice(-300), viewer);
    element.hidden = false;
  }, 1000);
}
