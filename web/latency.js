// Glass-to-glass latency from the desk's frame stamps: for every video frame the browser
// presents, the stamp region is drawn to a small canvas and decoded, and the frame's display
// time on the wall clock minus the stamp's capture time is one sample (sink.samples, in ms);
// the frame's receive time minus the stamp's is another (sink.received). The desk and the browser
// must share a clock (the same machine) for the figures to mean anything.
import { decodeStamp, STAMP_WIDTH, STAMP_HEIGHT } from './stamp.js';

const MAX_SAMPLES = 10000;

function add(samples, value) {
  samples.push(value);
  if (samples.length > MAX_SAMPLES) samples.shift();
}

export function measureLatency(video, sink) {
  if (!('requestVideoFrameCallback' in HTMLVideoElement.prototype)) return;
  const canvas = document.createElement('canvas');
  canvas.width = STAMP_WIDTH;
  canvas.height = STAMP_HEIGHT;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  let lastFrame = -1;

  const onFrame = (now, metadata) => {
    video.requestVideoFrameCallback(onFrame);
    if (metadata.width < STAMP_WIDTH || metadata.height < STAMP_HEIGHT) return;
    context.drawImage(video, 0, 0, STAMP_WIDTH, STAMP_HEIGHT, 0, 0, STAMP_WIDTH, STAMP_HEIGHT);
    const stamp = decodeStamp(context.getImageData(0, 0, STAMP_WIDTH, STAMP_HEIGHT).data, STAMP_WIDTH);
    if (!stamp) {
      sink.unreadable++;
      return;
    }
    if (stamp.frame === lastFrame) return;  // the same desk frame presented again
    lastFrame = stamp.frame;
    // The frame's times are on the page's monotonic clock; timeOrigin puts them on the wall
    // clock. The receive time (its last packet in) splits the path at the browser's door.
    const sinceStamp = (t) => ((performance.timeOrigin + t) * 1000 - stamp.micros) / 1000;
    add(sink.samples, sinceStamp(metadata.expectedDisplayTime || now));
    if (metadata.receiveTime) add(sink.received, sinceStamp(metadata.receiveTime));
    sink.lastFrame = stamp.frame;
  };
  video.requestVideoFrameCallback(onFrame);
}

// The p-th percentile (0 to 100) of values, nearest rank; NaN when there are none.
export function percentile(values, p) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const rank = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[rank];
}
