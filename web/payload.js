// The picture payloads that reach the page as binary messages on the "control" channel when the
// agent sends video over the data channel, and the chunking that carries the large ones.
//
// A message that starts with FF D8 (a JPEG), DF (a delta key frame) or DD (a delta frame) is a
// whole payload; any other message is one chunk: frame number (u32), chunk index (u16) and chunk
// count (u16), big-endian, then that part of the payload. Delta payloads are little-endian:
//   key frame  DF, frame index u32, width u32, height u32, one JPEG of the whole picture;
//   delta      DD, frame index u32, rectangle count u16, then per rectangle x, y, width, height
//              (u32 each), encoding u8 (0 raw pixels blue-green-red-alpha, 1 JPEG), length u32
//              and that many bytes of data.
// No DOM here, so that node can test it.

export const CHUNK_HEADER_SIZE = 8;
export const KEY_FRAME_TAG = 0xdf;
export const DELTA_FRAME_TAG = 0xdd;
export const RECT_RAW = 0;
export const RECT_JPEG = 1;

function isJpeg(bytes) {
  return bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xd8;
}

// True for a message that holds a payload of its own; everything else is a chunk. Chunks of frame
// numbers below 2^24 start with 0, which no payload does.
export function isWholePayload(bytes) {
  return isJpeg(bytes) || (bytes.length >= 1 && (bytes[0] === KEY_FRAME_TAG || bytes[0] === DELTA_FRAME_TAG));
}

export function readChunkHeader(bytes) {
  if (bytes.length < CHUNK_HEADER_SIZE) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, CHUNK_HEADER_SIZE);
  return { frame: view.getUint32(0), index: view.getUint16(4), count: view.getUint16(6) };
}

// Puts chunked payloads back together. The agent sends all chunks of a payload before anything
// else, in order, on an ordered channel; a chunk of another frame or a whole payload arriving
// before a frame is complete means the agent gave up on that frame (a failed send), so it is
// dropped and counted: the picture the next delta frames build on is then missing.
export class ChunkAssembler {
  constructor() {
    this.pending = null;
    this.dropped = 0;  // frames given up incomplete
    this.reassembled = 0;  // payloads put together from more than one chunk
    this.malformed = 0;  // chunks whose header makes no sense
  }

  // message: Uint8Array of one binary message. Returns the payload it completes, or null.
  push(message) {
    if (isWholePayload(message)) {
      this.dropPending();
      return message;
    }
    const header = readChunkHeader(message);
    if (!header || header.count === 0 || header.index >= header.count) {
      this.malformed++;
      return null;
    }
    const p = this.pending;
    if (p && (p.frame !== header.frame || p.count !== header.count)) this.dropPending();
    if (!this.pending) {
      this.pending = { frame: header.frame, count: header.count, parts: new Array(header.count), have: 0, size: 0 };
    }
    const current = this.pending;
    if (current.parts[header.index]) return null;  // the same chunk again: keep the first
    const part = message.subarray(CHUNK_HEADER_SIZE);
    current.parts[header.index] = part;
    current.have++;
    current.size += part.length;
    if (current.have < current.count) return null;
    this.pending = null;
    if (current.count === 1) return current.parts[0];
    this.reassembled++;
    const payload = new Uint8Array(current.size);
    let at = 0;
    for (const chunk of current.parts) {
      payload.set(chunk, at);
      at += chunk.length;
    }
    return payload;
  }

  dropPending() {
    if (this.pending) this.dropped++;
    this.pending = null;
  }
}

class Reader {
  constructor(bytes) {
    this.bytes = bytes;
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    this.at = 0;
  }

  need(n, what) {
    if (this.bytes.length - this.at < n) throw new Error(`payload ends inside ${what}`);
  }

  u8(what) {
    this.need(1, what);
    return this.bytes[this.at++];
  }

  u16(what) {
    this.need(2, what);
    const v = this.view.getUint16(this.at, true);
    this.at += 2;
    return v;
  }

  u32(what) {
    this.need(4, what);
    const v = this.view.getUint32(this.at, true);
    this.at += 4;
    return v;
  }

  take(n, what) {
    this.need(n, what);
    const v = this.bytes.subarray(this.at, this.at + n);
    this.at += n;
    return v;
  }
}

function parseRect(reader, number) {
  const what = `rectangle ${number}`;
  const rect = { x: reader.u32(what), y: reader.u32(what), width: reader.u32(what), height: reader.u32(what) };
  rect.encoding = reader.u8(what);
  rect.data = reader.take(reader.u32(what), what);
  if (rect.encoding === RECT_RAW) {
    if (rect.data.length !== rect.width * rect.height * 4) {
      throw new Error(`${what}: ${rect.data.length} raw bytes for ${rect.width}x${rect.height} pixels`);
    }
  } else if (rect.encoding !== RECT_JPEG) {
    throw new Error(`${what}: unknown encoding ${rect.encoding}`);
  }
  return rect;
}

// Reads one whole payload (its bytes are referenced, not copied):
//   { kind: 'jpeg', jpeg }
//   { kind: 'key', index, width, height, jpeg }
//   { kind: 'delta', index, rects: [{ x, y, width, height, encoding, data }] }
//   { kind: 'unknown' } for a payload of no kind this page draws.
// Throws on a payload that ends early or carries bytes it cannot mean.
export function parsePayload(bytes) {
  if (isJpeg(bytes)) return { kind: 'jpeg', jpeg: bytes };
  const reader = new Reader(bytes);
  if (bytes.length === 0) return { kind: 'unknown' };
  const tag = reader.u8('the tag');
  if (tag === KEY_FRAME_TAG) {
    const head = 'the key frame header';
    const frame = { kind: 'key', index: reader.u32(head), width: reader.u32(head), height: reader.u32(head) };
    frame.jpeg = reader.take(bytes.length - reader.at, 'the key frame');
    if (!isJpeg(frame.jpeg)) throw new Error('key frame without a JPEG');
    return frame;
  }
  if (tag !== DELTA_FRAME_TAG) return { kind: 'unknown' };
  const head = 'the delta frame header';
  const frame = { kind: 'delta', index: reader.u32(head), rects: [] };
  const count = reader.u16(head);
  for (let i = 0; i < count; i++) frame.rects.push(parseRect(reader, i));
  if (reader.at !== bytes.length) throw new Error(`${bytes.length - reader.at} bytes after the last rectangle`);
  return frame;
}

// Raw rectangle pixels come as blue, green, red, alpha; a canvas takes red first. The desk's
// alpha means nothing to the page and would punch holes into the picture, so it is made opaque.
export function bgraToRgba(bgra) {
  const rgba = new Uint8ClampedArray(bgra.length);
  for (let i = 0; i < bgra.length; i += 4) {
    rgba[i] = bgra[i + 2];
    rgba[i + 1] = bgra[i + 1];
    rgba[i + 2] = bgra[i];
    rgba[i + 3] = 255;
  }
  return rgba;
}
