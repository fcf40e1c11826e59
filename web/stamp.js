// Reads the desk's frame stamp back from a decoded picture: 16 x 10 blocks of 16 x 16 pixels at
// the top left; row 0 alternates white and black, rows 1-4 hold the frame counter and rows 5-8
// the capture time (microseconds since the Unix epoch), 64 bits each, most significant first;
// row 9 is the XOR of the 16-bit words of rows 1-8. A block reads as the mean brightness of its
// centre 8 x 8 pixels, compared with the midpoint of the sync row's white and black means.

export const STAMP_WIDTH = 256;
export const STAMP_HEIGHT = 160;

const BLOCK = 16;
const COLUMNS = 16;
const ROWS = 10;
const SYNC_ROW = 0xaaaa;
const MIN_CONTRAST = 64;

function blockValue(rgba, stride, row, column) {
  const x0 = column * BLOCK + 4;
  const y0 = row * BLOCK + 4;
  let sum = 0;
  for (let y = y0; y < y0 + 8; y++) {
    let i = (y * stride + x0) * 4;
    for (let x = 0; x < 8; x++, i += 4) sum += rgba[i] + rgba[i + 1] + rgba[i + 2];
  }
  return Math.floor(sum / (3 * 64));
}

function syncBit(column) {
  return (SYNC_ROW >> (COLUMNS - 1 - column)) & 1;
}

// rgba: pixels of a picture at least 256 x 160 (an ImageData's data), stride its width in
// pixels. Returns { frame, micros } as Numbers, or null when no valid stamp is there.
export function decodeStamp(rgba, stride) {
  const values = [];
  for (let row = 0; row < ROWS; row++) {
    values.push([]);
    for (let column = 0; column < COLUMNS; column++) {
      values[row].push(blockValue(rgba, stride, row, column));
    }
  }
  let white = 0;
  let black = 0;
  for (let column = 0; column < COLUMNS; column++) {
    if (syncBit(column)) white += values[0][column];
    else black += values[0][column];
  }
  white = Math.floor(white / (COLUMNS / 2));
  black = Math.floor(black / (COLUMNS / 2));
  if (white - black < MIN_CONTRAST) return null;
  const threshold = Math.floor((white + black) / 2);

  const words = values.map((row) => row.reduce((word, v) => (word << 1) | (v > threshold ? 1 : 0), 0));
  let check = 0;
  for (let row = 1; row <= 8; row++) check ^= words[row];
  if (words[0] !== SYNC_ROW || words[9] !== check) return null;

  let frame = 0n;
  let micros = 0n;
  for (let word = 0; word < 4; word++) {
    frame = (frame << 16n) | BigInt(words[1 + word]);
    micros = (micros << 16n) | BigInt(words[5 + word]);
  }
  return { frame: Number(frame), micros: Number(micros) };
}
