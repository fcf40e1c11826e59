// Key-frame requests: the page asks the agent for a fresh key frame ("request_keyframe") when its
// picture can no longer follow the stream, at most one per interval however often that happens.
// For the video element that is a stall: no frame decoded for about a second while packets still
// arrive (a lost key frame leaves the decoder waiting for the next one, which may be minutes
// away); the canvas renderer says so itself when a payload cannot be drawn. A still screen is no
// stall: the agent then sends a keep-alive frame about once a second, whose packets may be read
// a moment before the frame is decoded.

export class KeyFrameRequester {
  // now: the clock, in ms.
  constructor(control, viewer, { intervalMs = 1500, now = () => performance.now() } = {}) {
    this.control = control;
    this.viewer = viewer;
    this.intervalMs = intervalMs;
    this.now = now;
    this.last = -Infinity;
  }

  // True when a request went out.
  request(reason) {
    const t = this.now();
    if (t - this.last < this.intervalMs) return false;
    if (!this.control.send('request_keyframe')) return false;
    this.last = t;
    this.viewer.keyFrameRequests++;
    this.viewer.keyFrameReason = reason;
    return true;
  }
}

// Tells a stalled picture from the receiver's counters: packets arrived at two readings or more
// since the last frame was decoded. One frame's packets (a keep-alive's) come at one reading.
export class StallDetector {
  constructor({ stallMs = 1000 } = {}) {
    this.stallMs = stallMs;
    this.since = null;  // when framesDecoded last changed
    this.frames = 0;
    this.packets = 0;
    this.arrivals = 0;  // readings since then at which packets had arrived
  }

  // One reading of the counters at time now (ms); true while the picture is stalled.
  update(now, framesDecoded, packetsReceived) {
    if (this.since === null || framesDecoded !== this.frames) {
      this.since = now;
      this.frames = framesDecoded;
      this.packets = packetsReceived;
      this.arrivals = 0;
      return false;
    }
    if (packetsReceived > this.packets) this.arrivals++;
    this.packets = packetsReceived;
    return now - this.since >= this.stallMs && this.arrivals >= 2;
  }
}

// Reads the video receiver's counters twice a second and calls onStall while it is stalled.
export function watchVideoStall(pc, onStall, { periodMs = 500 } = {}) {
  const detector = new StallDetector();
  const timer = setInterval(async () => {
    if (pc.connectionState === 'closed') {
      clearInterval(timer);
      return;
    }
    let video = null;
    (await pc.getStats()).forEach((r) => {
      if (r.type === 'inbound-rtp' && r.kind === 'video') video = r;
    });
    if (!video) return;
    if (detector.update(performance.now(), video.framesDecoded || 0, video.packetsReceived || 0)) {
      onStall('the video stopped decoding while packets still arrive');
    }
  }, periodMs);
}
