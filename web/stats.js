// Once a second: the receiving side's figures from getStats (resolution, frame rate, bitrate,
// round-trip time, frames dropped, audio packets) into sink.last and the overlay, together with
// the latency percentiles of the stamp samples.
import { percentile } from './latency.js';

function collect(report) {
  const out = { video: null, audio: null, pair: null };
  report.forEach((r) => {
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
  return {
    timestamp: v.timestamp,
    width: v.frameWidth || 0,
    height: v.frameHeight || 0,
    framesDecoded: v.framesDecoded || 0,
    framesDropped: v.framesDropped || 0,
    bytesReceived: v.bytesReceived || 0,
    fps: seconds > 0 ? rate('framesDecoded') : v.framesPerSecond || 0,
    bitrate: seconds > 0 ? rate('bytesReceived') * 8 : 0,
    rttMs: now.pair && now.pair.currentRoundTripTime !== undefined ? now.pair.currentRoundTripTime * 1000 : NaN,
    audioPackets: now.audio ? now.audio.packetsReceived || 0 : 0,
    jitterBufferMs: msPer('jitterBufferDelay', 'jitterBufferEmittedCount'),
    decodeMs: msPer('totalDecodeTime', 'framesDecoded'),
    raw: v,
  };
}

function format(s, latency) {
  const ms = (value) => (Number.isNaN(value) ? '–' : `${value.toFixed(1)} ms`);
  return [
    `${s.width}×${s.height}  ${s.fps.toFixed(1)} fps`,
    `${(s.bitrate / 1e6).toFixed(2)} Mbit/s  RTT ${ms(s.rttMs)}`,
    `dropped ${s.framesDropped}  audio pkts ${s.audioPackets}`,
    `jitter buffer ${ms(s.jitterBufferMs)}  decode ${ms(s.decodeMs)}`,
    `latency p50 ${ms(percentile(latency, 50))}  p95 ${ms(percentile(latency, 95))}`,
  ].join('\n');
}

export function startStats(pc, element, sink) {
  let before = null;
  const timer = setInterval(async () => {
    if (pc.connectionState === 'closed') {
      clearInterval(timer);
      return;
    }
    const summary = summarise(collect(await pc.getStats()), before);
    before = summary;
    sink.last = summary;
    element.textContent = format(summary, sink.samples.slice(-300));
    element.hidden = false;
  }, 1000);
}
