// Unit test of how the page cuts clipboard text into "clipboard" commands: each within the
// control channel's 64 KiB of UTF-8, no character cut in two, all but the last marked "more", and
// together the text.
// usage: node clipboard_test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clipboardPieces } from '../../web/clipboard.js';

const utf8 = new TextEncoder();

test('clipboard text goes in pieces within the message limit', () => {
  const cases = [
    { name: 'empty', text: '', pieces: 1 },
    { name: 'short', text: 'Grüße 🙂', pieces: 1 },
    { name: '1 MiB of ASCII', text: 'abcdefgh'.repeat(131072) },
    { name: 'quotes and backslashes', text: '"\\'.repeat(200000) },
    { name: 'control characters', text: '\u0001\u001f'.repeat(100000) },
    { name: 'surrogate pairs at every offset', text: 'a' + '🙂'.repeat(200000) },
    { name: 'three-byte characters', text: '€'.repeat(300000) },
  ];
  for (const { name, text, pieces: count } of cases) {
    const pieces = clipboardPieces(text);
    if (count !== undefined) assert.equal(pieces.length, count, name);
    let joined = '';
    pieces.forEach((data, i) => {
      const bytes = utf8.encode(JSON.stringify({ command: 'clipboard', data })).length;
      assert.ok(bytes <= 65536, `${name}: piece ${i} is ${bytes} bytes`);
      assert.equal(data.more === true, i + 1 < pieces.length, `${name}: "more" of piece ${i}`);
      assert.ok(!/[\ud800-\udbff]$/.test(data.text) || i + 1 === pieces.length, `${name}: a pair cut at ${i}`);
      joined += data.text;
    });
    assert.equal(joined, text, name);
  }
});
