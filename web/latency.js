// Glass-to-glass latency from the desk's frame stamps: the stamp region of every picture the page
// shows is drawn to a small canvas and decoded, and the picture's display time on the wall clock
// minus the stamp's capture time is one sample (sink.samples, in ms); its receive time minus the
// stamp's is another (sink.received). For video, sink.frames keeps each new desk frame's times
// on the wall clock in ms: the stamp, and the browser's receive time (last packet in), decode
// duration, hand-over for composition and expected display time, so that a bench can tell where
// the time goes. The desk and the browser must share a clock (the same machine) for the figures
// to mean anything.
import { decodeStamp, STAMP_WIDTH, STAMP_HEIGHT } from './stamp.js';

const MAX_SAMPLES = 10000;

function add(samples, value) {
  samples.push(value);
  if (samples.length > MAX_SAMPLES) samples.shift();
}

// Returns read(source, width, height): decodes the stamp of source (a video or a canvas whose
// picture is width x height) into { frame, sample(displayTime, receiveTime) }, or null when the
// picture is too small or holds no readable stamp (counted in sink.unreadable) or the same desk
// frame as before. Times are on the page's monotonic clock.
function stampReader(sink) {
  const canvas = document.createElement('canvas');
  canvas.width = STAMP_WIDTH;
  canvas.height = STAMP_HEIGHT;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  let lastFrame = -1;
  return (source, width, height) => {
    if (width < STAMP_WIDTH || height < STAMP_HEIGHT) return null;
    context.drawImage(source, 0, 0, STAMP_WIDTH, STAMP_HEIGHT, 0, 0, STAMP_WIDTH, STAMP_HEIGHT);
    const stamp = decodeStamp(context.getImageData(0, 0, STAMP_WIDTH, STAMP_HEIGHT).data, STAMP_WIDTH);
    if (!stamp) {
      sink.unreadable++;
      return null;
    }
    if (stamp.frame === lastFrame) return null;  // the same desk frame presented again
    lastFrame = stamp.frame;
    // timeOrigin puts the page's clock on the wall clock.
    const sinceStamp = (t) => ((performance.timeOrigin + t) * 1000 - stamp.micros) / 1000;
    return {
      frame: stamp.frame,
      micros: stamp.micros,
      sample(displayTime, receiveTime) {
        add(sink.samples, sinceStamp(displayTime));
        if (receiveTime) add(sink.received, sinceStamp(receiveTime));
        sink.lastFrame = stamp.frame;
      },
    };
  };
}

export function measureLatency(video, sink) {
  if (!('requestVideoFrameCallback' in HTMLVideoElement.prototype)) return;
  const read = stampReader(sink);
  const onFrame = (now, metadata) => {
    video.requestVideoFrameCallback(onFrame);
    const stamp = read(video, metadata.width, metadata.height);
    // The receive time (its last packet in) splits the path at the browser's door.
    if (!stamp) return;
    stamp.sample(metadata.expectedDisplayTime || now, metadata.receiveTime);
    const wall = (t) => (t ? performance.timeOrigin + t : NaN);
    add(sink.frames, {
      frame: stamp.frame,
      stamp: stamp.micros / 1000,
      received: wall(metadata.receiveTime),
      decodeMs: (metadata.processingDuration ?? NaN) * 1000,
      presented: wall(metadata.presentationTime),
      displayed: wall(metadata.expectedDisplayTime),
    });
  };
  video.requestVideoFrameCallback(onFrame);
}

// For pictures painted onto a canvas: returns onDrawn(canvas, receivedAt, stampChanged), to be
// called right after each picture is drawn. The stamp is read at once, before the next picture
// overwrites it; the picture reaches the screen with the next animation frame, whose callback
// time stands for its display time.
export function measureCanvasLatency(sink) {
  const read = stampReader(sink);
  return (canvas, receivedAt, stampChanged = true) => {
    if (!stampChanged) return;
    const stamp = read(canvas, canvas.width, canvas.height);
    // The animation frame's own timestamp is when that frame began, which may be before the
    // picture arrived; the picture is on screen no sooner than the callback runs.
    if (stamp) requestAnimationFrame(() => stamp.sample(performance.now(), receivedAt));
  };
}

// The p-th percentile (0 to 100) of values, nearest rank; NaN when there are none.
export function percentile(values, p) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const rank = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[rank];
}
