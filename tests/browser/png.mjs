// PNG files for the page test, written from the format's rules with Node's zlib: every chunk
// with its CRC-32, the rows filtered with filter 0, Adam7's seven passes where interlaced.
import zlib from 'node:zlib';

const kSignature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
// Each pass's first column and row, then its steps.
const kAdam7 = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4],
                [1, 0, 2, 2], [0, 1, 1, 2]];

export function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(body) >>> 0);
  return Buffer.concat([length, body, crc]);
}

export function header(width, height, depth, colourType, interlaced = false) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([depth, colourType, 0, 0, interlaced ? 1 : 0], 8);
  return chunk('IHDR', ihdr);
}

// A picture of `width` x `height` whose pixel (x, y) has the samples `pixel(x, y)` (each below
// 2 to the `depth`); a palette (3 bytes an entry) and its tRNS where given.
export function png({width, height, depth, colourType, interlaced = false, pixel,
                     palette = null, trns = null}) {
  const rows = [];
  for (const [x0, y0, dx, dy] of interlaced ? kAdam7 : [[0, 0, 1, 1]]) {
    if (x0 >= width) {
      continue;  // a pass with no columns has no rows either
    }
    for (let y = y0; y < height; y += dy) {
      const samples = [];
      for (let x = x0; x < width; x += dx) {
        samples.push(...pixel(x, y));
      }
      const row = Buffer.alloc(1 + Math.ceil(samples.length * depth / 8));
      samples.forEach((value, i) => {
        if (depth === 16) {
          row.writeUInt16BE(value, 1 + 2 * i);
        } else {
          const bit = i * depth;
          row[1 + (bit >> 3)] |= value << (8 - depth - (bit & 7));
        }
      });
      rows.push(row);
    }
  }
  return Buffer.concat([
    kSignature, header(width, height, depth, colourType, interlaced),
    ...(palette ? [chunk('PLTE', Buffer.from(palette))] : []),
    ...(trns ? [chunk('tRNS', Buffer.from(trns))] : []),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0)),
  ]);
}
