// Unit test of the page's payload reader (web/payload.js): chunk reassembly and the delta format,
// read from payloads that the agent's own writer produced (delta_fixture.cpp).
// usage: node payload_test.mjs <web_delta_fixture executable>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  ChunkAssembler, parsePayload, bgraToRgba, isWholePayload, RECT_RAW, RECT_JPEG,
} from '../../web/payload.js';

const generator = process.argv[2];
if (!generator) throw new Error('usage: node payload_test.mjs <web_delta_fixture>');
const dir = mkdtempSync(join(tmpdir(), 'qv-web-fixture-'));
execFileSync(generator, [dir]);
const read = (name) => new Uint8Array(readFileSync(join(dir, name)));
const fixture = JSON.parse(readFileSync(join(dir, 'fixture.json'), 'utf8'));
const picture = read('picture.bgra');
const keyFrame = read('key.bin');
const deltaFrame = read('delta.bin');
rmSync(dir, { recursive: true });

const CHUNK = 204800;

// The messages the agent sends for a payload that does not go whole.
function chunks(payload, frame, size = CHUNK) {
  const count = Math.max(1, Math.ceil(payload.length / size));
  const out = [];
  for (let index = 0; index < count; index++) {
    const part = payload.subarray(index * size, Math.min(payload.length, (index + 1) * size));
    const message = new Uint8Array(8 + part.length);
    const view = new DataView(message.buffer);
    view.setUint32(0, frame);
    view.setUint16(4, index);
    view.setUint16(6, count);
    message.set(part, 8);
    out.push(message);
  }
  return out;
}

function jpegOf(length) {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i++) bytes[i] = (i * 7) & 0xff;
  bytes.set([0xff, 0xd8], 0);
  bytes.set([0xff, 0xd9], length - 2);
  return bytes;
}

const isCompleteJpeg = (b) => b[0] === 0xff && b[1] === 0xd8 && b.at(-2) === 0xff && b.at(-1) === 0xd9;

// The picture's bytes of a rectangle, row after row.
function pictureBytes(r) {
  const out = [];
  for (let y = r.y; y < r.y + r.height; y++) {
    const at = (y * fixture.width + r.x) * 4;
    out.push(...picture.subarray(at, at + r.width * 4));
  }
  return Uint8Array.from(out);
}

test('a key frame of the agent reads as its index, size and one whole JPEG', () => {
  const frame = parsePayload(keyFrame);
  assert.equal(frame.kind, 'key');
  assert.equal(frame.index, fixture.keyIndex);
  assert.equal(frame.width, fixture.width);
  assert.equal(frame.height, fixture.height);
  assert.equal(frame.jpeg.length, keyFrame.length - 13);
  assert.ok(isCompleteJpeg(frame.jpeg));
});

test('a delta frame of the agent reads as its rectangles, raw pixels and JPEGs', () => {
  const frame = parsePayload(deltaFrame);
  assert.equal(frame.kind, 'delta');
  assert.equal(frame.index, fixture.deltaIndex);
  assert.deepEqual(frame.rects.map(({ x, y, width, height }) => ({ x, y, width, height })), fixture.rects);
  assert.deepEqual(frame.rects.map((r) => r.encoding), fixture.encodings);

  const raw = frame.rects.find((r) => r.encoding === RECT_RAW);
  assert.deepEqual(raw.data, pictureBytes(raw));
  const jpeg = frame.rects.find((r) => r.encoding === RECT_JPEG);
  assert.ok(isCompleteJpeg(jpeg.data));
});

test('raw pixels become red-first and opaque for the canvas', () => {
  const raw = parsePayload(deltaFrame).rects.find((r) => r.encoding === RECT_RAW);
  const rgba = bgraToRgba(raw.data);
  for (let i = 0; i < rgba.length; i += 4) {
    assert.deepEqual([...rgba.subarray(i, i + 4)], [raw.data[i + 2], raw.data[i + 1], raw.data[i], 255]);
  }
});

test('a payload cut short anywhere, or with bytes after its end, is refused', () => {
  for (let length = 1; length < deltaFrame.length; length++) {
    assert.throws(() => parsePayload(deltaFrame.subarray(0, length)), `delta cut to ${length} bytes`);
  }
  // A key frame's JPEG is decoded later; only its header and its JPEG start are checked here.
  for (let length = 1; length < 15; length++) {
    assert.throws(() => parsePayload(keyFrame.subarray(0, length)), `key frame cut to ${length} bytes`);
  }
  const longer = new Uint8Array(deltaFrame.length + 1);
  longer.set(deltaFrame);
  assert.throws(() => parsePayload(longer));
});

test('payloads of other kinds are told apart from the ones the page draws', () => {
  const cases = [
    { bytes: [0xff, 0xd8, 0xff, 0xd9], whole: true, kind: 'jpeg' },
    { bytes: [0xff], whole: false },
    { bytes: [0xdf, 7, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0xff, 0xd8], whole: true, kind: 'key' },
    { bytes: [0xdd, 1, 0, 0, 0, 0, 0], whole: true, kind: 'delta' },
    { bytes: [0x00, 1, 2], whole: false, kind: 'unknown' },
    { bytes: [], whole: false, kind: 'unknown' },
  ];
  for (const c of cases) {
    const bytes = Uint8Array.from(c.bytes);
    assert.equal(isWholePayload(bytes), c.whole, `[${c.bytes}] whole`);
    if (c.kind) assert.equal(parsePayload(bytes).kind, c.kind, `[${c.bytes}] kind`);
  }
});

test('the chunk messages are those the agent sends', () => {
  // A 450,000-byte JPEG as frame 7: three messages, the second's header 00 00 00 07 00 01 00 03.
  const messages = chunks(jpegOf(450000), 7);
  assert.deepEqual(messages.map((m) => m.length), [204808, 204808, 40408]);
  assert.deepEqual([...messages[1].subarray(0, 8)], [0, 0, 0, 7, 0, 1, 0, 3]);
});

test('chunks are put back together into the payload', () => {
  for (const payload of [keyFrame, jpegOf(450000), jpegOf(CHUNK + 1), jpegOf(2 * CHUNK)]) {
    const assembler = new ChunkAssembler();
    const messages = chunks(payload, 0x00abcdef);
    const results = messages.map((m) => assembler.push(m));
    assert.ok(results.slice(0, -1).every((r) => r === null));
    assert.deepEqual(results.at(-1), payload);
    assert.equal(assembler.reassembled, messages.length > 1 ? 1 : 0);
    assert.equal(assembler.dropped, 0);
  }
});

test('incomplete frames are dropped when something else starts, odd chunks are ignored', () => {
  const big = jpegOf(450000);
  const [a0, a1] = chunks(big, 5);
  const b = chunks(big, 6);
  const whole = jpegOf(100);
  // A chunk with a header of its own making and four bytes of payload.
  const odd = (frame, index, count) => {
    const message = new Uint8Array(12);
    const view = new DataView(message.buffer);
    view.setUint32(0, frame);
    view.setUint16(4, index);
    view.setUint16(6, count);
    return message;
  };
  const cases = [
    { name: 'a newer frame', messages: [a0, a1, ...b], payloads: [big], dropped: 1 },
    { name: 'a whole payload', messages: [a0, whole, ...b], payloads: [whole, big], dropped: 1 },
    { name: 'the same chunk twice', messages: [b[0], b[0], b[1], b[2]], payloads: [big], dropped: 0 },
    { name: 'a chunk count that changes', messages: [a0, odd(5, 1, 2), ...b], payloads: [big], dropped: 2 },
    { name: 'a count of 0, an index past the count, a short message',
      messages: [b[0], odd(6, 0, 0), odd(6, 4, 3), Uint8Array.of(0, 0, 0), b[1], b[2]], payloads: [big],
      dropped: 0, malformed: 3 },
    { name: 'a small payload in one chunk', messages: chunks(Uint8Array.of(0, 1, 2, 3, 4, 5, 6, 7, 8, 9), 9),
      payloads: [Uint8Array.of(0, 1, 2, 3, 4, 5, 6, 7, 8, 9)], dropped: 0 },
    { name: 'an empty payload', messages: chunks(new Uint8Array(0), 10), payloads: [new Uint8Array(0)], dropped: 0 },
  ];
  for (const c of cases) {
    const assembler = new ChunkAssembler();
    const payloads = c.messages.map((m) => assembler.push(m)).filter((p) => p !== null);
    assert.deepEqual(payloads, c.payloads, c.name);
    assert.equal(assembler.dropped, c.dropped, `${c.name}: dropped`);
    assert.equal(assembler.malformed, c.malformed || 0, `${c.name}: malformed`);
  }
});
