// Paints the picture payloads of the data channel onto a canvas of the picture's size: JPEG
// pictures and delta key frames replace it, delta frames paint their rectangles at their
// positions. Payloads are drawn strictly in order, one at a time, because JPEG decoding is
// asynchronous and a delta only makes sense on top of the picture before it; a payload that holds
// a whole picture makes any older ones still waiting pointless, so they are skipped.
import { ChunkAssembler, parsePayload, bgraToRgba, RECT_JPEG } from './payload.js';
import { STAMP_WIDTH, STAMP_HEIGHT } from './stamp.js';

function decodeJpeg(bytes) {
  return createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
}

function touchesStamp(rect) {
  return rect.x < STAMP_WIDTH && rect.y < STAMP_HEIGHT;
}

export class CanvasRenderer {
  // state: where the figures go (framesDrawn, chunked, dropped, undrawable, width, height).
  // onDrawn(canvas, receivedAt, stampChanged) runs after each payload is on the canvas;
  // onNeedKeyFrame(reason) when what arrived cannot be drawn on the picture the canvas holds.
  constructor(canvas, state, { onDrawn = () => {}, onNeedKeyFrame = () => {} } = {}) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d', { alpha: false });
    this.state = Object.assign(state, { framesDrawn: 0, chunked: 0, dropped: 0, undrawable: 0, width: 0, height: 0 });
    this.onDrawn = onDrawn;
    this.onNeedKeyFrame = onNeedKeyFrame;
    this.assembler = new ChunkAssembler();
    this.queue = [];
    this.busy = false;
    this.hasPicture = false;
  }

  // One binary message from the channel (an ArrayBuffer); receivedAt on the page's clock.
  receive(buffer, receivedAt) {
    const dropped = this.assembler.dropped;
    const payload = this.assembler.push(new Uint8Array(buffer));
    this.state.chunked = this.assembler.reassembled;
    if (this.assembler.dropped > dropped) {
      this.state.dropped = this.assembler.dropped;
      this.hasPicture = false;
      this.onNeedKeyFrame('a chunked frame was left incomplete');
    }
    if (!payload) return;
    let frame;
    try {
      frame = parsePayload(payload);
    } catch (err) {
      this.fail(err);
      return;
    }
    if (frame.kind === 'unknown') return;
    if (frame.kind !== 'delta') this.queue.length = 0;
    this.queue.push({ frame, receivedAt });
    if (!this.busy) this.drain();
  }

  async drain() {
    this.busy = true;
    while (this.queue.length > 0) {
      const { frame, receivedAt } = this.queue.shift();
      try {
        const stampChanged = await this.draw(frame);
        if (stampChanged === null) continue;
        this.state.framesDrawn++;
        this.onDrawn(this.canvas, receivedAt, stampChanged);
      } catch (err) {
        this.fail(err);
      }
    }
    this.busy = false;
  }

  fail(err) {
    this.state.undrawable++;
    this.state.lastError = String(err && err.message ? err.message : err);
    this.hasPicture = false;
    this.onNeedKeyFrame(this.state.lastError);
  }

  // Draws one payload; returns whether the stamp area changed, or null when nothing was drawn.
  async draw(frame) {
    if (frame.kind === 'delta') return this.drawDelta(frame);
    const bitmap = await decodeJpeg(frame.jpeg);
    try {
      const width = frame.kind === 'key' ? frame.width : bitmap.width;
      const height = frame.kind === 'key' ? frame.height : bitmap.height;
      this.setSize(width, height);
      this.context.drawImage(bitmap, 0, 0, width, height);
    } finally {
      bitmap.close();
    }
    this.hasPicture = true;
    return true;
  }

  async drawDelta(frame) {
    if (!this.hasPicture) {
      this.onNeedKeyFrame('a delta frame without the picture it changes');
      return null;
    }
    // Decoded together, drawn in order: later rectangles may overlap earlier ones.
    const bitmaps = await Promise.all(
      frame.rects.map((r) => (r.encoding === RECT_JPEG ? decodeJpeg(r.data) : null)));
    let stampChanged = false;
    frame.rects.forEach((r, i) => {
      if (bitmaps[i]) {
        this.context.drawImage(bitmaps[i], r.x, r.y, r.width, r.height);
        bitmaps[i].close();
      } else if (r.width > 0 && r.height > 0) {
        this.context.putImageData(new ImageData(bgraToRgba(r.data), r.width, r.height), r.x, r.y);
      }
      stampChanged ||= touchesStamp(r);
    });
    return stampChanged;
  }

  setSize(width, height) {
    // Setting a canvas's size clears it, even to the same values.
    if (this.canvas.width !== width) this.canvas.width = width;
    if (this.canvas.height !== height) this.canvas.height = height;
    this.state.width = width;
    this.state.height = height;
  }
}
