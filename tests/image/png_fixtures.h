// PNGs made by the tests themselves: a writer of every colour type, depth and interlacing,
// each row under one of the five filters in turn, and the pixels each must decode to.
#ifndef KOVRELINJECTOR_TESTS_PNG_FIXTURES_H
#define KOVRELINJECTOR_TESTS_PNG_FIXTURES_H

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kovrel::testing {

// makePng checks none of this: the depth must be one PNG allows for the colour type, the sides
// must not be zero, and transparency is for types 0, 2 and 3 only.
struct PngShape {
  std::uint32_t width = 5;
  std::uint32_t height = 3;
  unsigned colourType = 6;
  unsigned depth = 8;
  bool interlaced = false;
  bool transparency = false;  // a tRNS chunk: the palette's alphas, or a colour key
};

inline void appendBe(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<unsigned char>(value >> shift));
  }
}

// The length counts the data alone, while the CRC covers type and data, hence the joined body. An
// empty chunk still takes 12 bytes: length, type and CRC.
inline void appendChunk(std::vector<unsigned char>& png, const std::string& type,
                        const std::vector<unsigned char>& data) {
  appendBe(png, static_cast<std::uint32_t>(data.size()));
  std::vector<unsigned char> body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  appendBe(png,
           static_cast<std::uint32_t>(::crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Types 0 and 3 have one channel; for a palette it is the index, not the colour.
inline unsigned channelsOf(unsigned colourType) {
  return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
}

// A sample of pixel (x, y), channel c: every value of the depth comes up somewhere.
inline std::uint32_t sampleAt(const PngShape& shape, std::uint32_t x, std::uint32_t y, unsigned c) {
  // Of a palette, its first six entries (as many as the depth can name).
  const std::uint32_t top = (1U << shape.depth) - 1;
  const std::uint32_t most = shape.colourType == 3 && top > 5 ? 5 : top;
  // Depends on nothing but its arguments, so the expected pixels and the packed rows get the same
  // samples without sharing a buffer. At depth 4, pixel (2, 1) of channel 0 gives 29 % 16 = 13; as
  // a palette index it gives 29 % 6 = 5.
  return (x * 7 + y * 13 + c * 5 + x * y) % (most + 1);
}

// The PNG, and in `expected` the 16-bit RGBA it must decode to.
inline std::vector<unsigned char> makePng(const PngShape& shape,
                                          std::vector<std::uint16_t>& expected) {
  const unsigned channels = channelsOf(shape.colourType);
  const std::uint32_t top = (1U << shape.depth) - 1;
  const std::array<unsigned char, 18> palette = {255, 0,  0,  0,   255, 0,  0, 0, 255,
                                                 12,  34, 56, 200, 100, 50, 1, 2, 3};
  const std::array<unsigned char, 4> paletteAlpha = {0, 128, 255, 7};  // fewer than the entries
  const std::array<std::uint32_t, 3> key = {1 % (top + 1), 2 % (top + 1), 3 % (top + 1)};
  expected.assign(std::size_t{shape.width} * shape.height * 4, 0);
  // Exact for each depth, since 1, 3, 15, 255 and 65535 all divide 65535: at depth 4 a 9 becomes
  // 39321. Even 65535 * 65535 still fits in 32 bits.
  const auto wide = [top](std::uint32_t v) { return static_cast<std::uint16_t>(v * 65535U / top); };
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    for (std::uint32_t x = 0; x < shape.width; ++x) {
      std::uint16_t* out = &expected[(std::size_t{y} * shape.width + x) * 4];
      std::array<std::uint32_t, 4> s{};
      for (unsigned c = 0; c < channels; ++c) {
        s[c] = sampleAt(shape, x, y, c);
      }
      if (shape.colourType == 3) {
        for (unsigned k = 0; k < 3; ++k) {
          out[k] = static_cast<std::uint16_t>(palette[s[0] * 3 + k] * 257);
        }
        // Entries past the end of the alphas are opaque: index 1 gives 128 * 257 = 32896, index 4
        // gives 65535.
        out[3] = static_cast<std::uint16_t>(
            (shape.transparency && s[0] < paletteAlpha.size() && s[0] < top + 1 ? paletteAlpha[s[0]]
                                                                                : 255) *
            257);
      } else if (shape.colourType == 0 || shape.colourType == 4) {
        out[0] = out[1] = out[2] = wide(s[0]);
        // The key is compared with the raw sample, before scaling, as tRNS holds it at the image's
        // own depth.
        out[3] = shape.colourType == 4                  ? wide(s[1])
                 : shape.transparency && s[0] == key[0] ? 0
                                                        : 65535;
      } else {
        for (unsigned k = 0; k < 3; ++k) {
          out[k] = wide(s[k]);
        }
        const bool keyed = shape.transparency && shape.colourType == 2 && s[0] == key[0] &&
                           s[1] == key[1] && s[2] == key[2];
        out[3] = shape.colourType == 6 ? wide(s[3]) : keyed ? 0 : 65535;
      }
    }
  }

  // The rows of each pass, packed and filtered.
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  // Adam7's passes, in the order their rows must follow one another in the single compressed
  // stream. A plain picture is one pass that steps by one.
  const std::vector<Pass> passes =
      shape.interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                       : std::vector<Pass>{{0, 0, 1, 1}};
  const std::size_t bits = std::size_t{channels} * shape.depth;
  // The filters look back by whole bytes, to the same byte of the pixel before, and by one byte
  // where pixels are smaller than that. RGB at depth 16 gives 6, a 1-bit grey 1.
  const std::size_t bpp = bits < 8 ? 1 : bits / 8;
  std::vector<unsigned char> raw;
  unsigned filter = 0;
  for (const Pass& p : passes) {
    // Rounded up, so that a last partial step still counts: width 11 from column 0 in steps of 4
    // gives 14 / 4 = 3, columns 0, 4 and 8. The test before it keeps the unsigned subtraction from
    // wrapping.
    const std::uint32_t columns = shape.width > p.x0 ? (shape.width - p.x0 + p.dx - 1) / p.dx : 0;
    const std::uint32_t rows = shape.height > p.y0 ? (shape.height - p.y0 + p.dy - 1) / p.dy : 0;
    // Without this, a pass with rows but no columns would still add filter bytes, which a decoder
    // does not expect. A pass without rows needs no test, as its loop does not run.
    if (columns == 0) {
      continue;
    }
    const std::size_t rowBytes = (columns * bits + 7) / 8;
    // Starts at zero again for each pass, because filtering treats a pass as a picture of its own.
    std::vector<unsigned char> above(rowBytes, 0);
    for (std::uint32_t r = 0; r < rows; ++r) {
      std::vector<unsigned char> row(rowBytes, 0);
      for (std::uint32_t c = 0; c < columns; ++c) {
        for (unsigned k = 0; k < channels; ++k) {
          const std::uint32_t v = sampleAt(shape, p.x0 + c * p.dx, p.y0 + r * p.dy, k);
          const std::size_t index = std::size_t{c} * channels + k;
          if (shape.depth == 16) {
            row[2 * index] = static_cast<unsigned char>(v >> 8);
            row[2 * index + 1] = static_cast<unsigned char>(v);
          } else if (shape.depth == 8) {
            row[index] = static_cast<unsigned char>(v);
          } else {
            // Leftmost samples take the highest bits. At depth 2, index 5 starts at bit 10, so it
            // goes into byte 1 shifted by 8 - 2 - 2 = 4. Depths below 8 divide 8, so no sample
            // straddles two bytes.
            const std::size_t bit = index * shape.depth;
            row[bit / 8] =
                static_cast<unsigned char>(row[bit / 8] | v << (8 - shape.depth - bit % 8));
          }
        }
      }
      std::vector<unsigned char> filtered(rowBytes);
      for (std::size_t i = 0; i < rowBytes; ++i) {
        // Left, above and above left, taken from unfiltered bytes, since those are what a decoder
        // has rebuilt when it undoes the filter. Neighbours outside the row count as 0.
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = above[i];
        const int cc = i >= bpp ? above[i - bpp] : 0;
        int predicted = 0;
        switch (filter) {
          case 1:
            predicted = a;
            break;
          case 2:
            predicted = b;
            break;
          case 3:
            predicted = (a + b) / 2;
            break;
          case 4: {
            const int pp = a + b - cc;
            const int pa = pp > a ? pp - a : a - pp;
            const int pb = pp > b ? pp - b : b - pp;
            const int pc = pp > cc ? pp - cc : cc - pp;
            // The neighbour nearest to a + b - cc wins, ties going to a, then b; another order
            // would predict differently from the decoder. With a = 10, b = 20 and cc = 15 the
            // distances are 5, 5 and 0, so cc is taken.
            predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : cc;
            break;
          }
          default:
            break;
        }
        // The difference wraps modulo 256: 3 - 10 is stored as 249, and adding 10 back gives 3
        // again.
        filtered[i] = static_cast<unsigned char>(row[i] - predicted);
      }
      raw.push_back(static_cast<unsigned char>(filter));
      raw.insert(raw.end(), filtered.begin(), filtered.end());
      // Runs on across passes, many of which have a single row. An interlaced 11 x 5 picture has
      // 11 rows in all, so each filter comes up at least twice.
      filter = (filter + 1) % 5;
      above = row;
    }
  }
  // The bound is room for the worst case; compress2 then puts the real size into packedSize, and
  // the resize drops the rest.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(packedSize);
  compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(packedSize);

  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> header;
  appendBe(header, shape.width);
  appendBe(header, shape.height);
  header.insert(header.end(), {static_cast<unsigned char>(shape.depth),
                               static_cast<unsigned char>(shape.colourType), 0, 0,
                               static_cast<unsigned char>(shape.interlaced ? 1 : 0)});
  appendChunk(png, "IHDR", header);
  // An ancillary chunk that has no effect on the pixels, for the reader to pass over.
  appendChunk(png, "tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
  // As many palette entries as the depth can name, and no more alphas than entries.
  const std::size_t entries =
      shape.depth >= 8 ? 6 : std::min<std::size_t>(6, std::size_t{1} << shape.depth);
  if (shape.colourType == 3) {
    // PLTE has to come before tRNS, and both before the image data. At depth 1 it holds 2 entries,
    // 6 bytes.
    appendChunk(png, "PLTE",
                {palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(3 * entries)});
  }
  if (shape.transparency) {
    std::vector<unsigned char> t;
    if (shape.colourType == 3) {
      t.assign(paletteAlpha.begin(), paletteAlpha.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                entries, paletteAlpha.size())));
    } else {
      for (unsigned k = 0; k < (shape.colourType == 0 ? 1U : 3U); ++k) {
        // Key samples take two bytes at any depth, so grey writes 2 bytes and RGB 6.
        t.push_back(static_cast<unsigned char>(key[k] >> 8));
        t.push_back(static_cast<unsigned char>(key[k]));
      }
    }
    appendChunk(png, "tRNS", t);
  }
  // The image data in two chunks, as encoders split it.
  const std::size_t half = packed.size() / 2;
  // Both halves belong to one zlib stream, cut without regard to rows, so neither can be inflated
  // on its own.
  appendChunk(png, "IDAT", {packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(half)});
  appendChunk(png, "IDAT", {packed.begin() + static_cast<std::ptrdiff_t>(half), packed.end()});
  appendChunk(png, "IEND", {});
  return png;
}

// Every colour type at every depth it allows, plain and interlaced, with and without tRNS.
inline std::vector<PngShape> everyKind() {
  std::vector<PngShape> shapes;
  const std::vector<std::pair<unsigned, std::vector<unsigned>>> kinds = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  for (const auto& [type, depths] : kinds) {
    for (const unsigned depth : depths) {
      for (const bool interlaced : {false, true}) {
        for (const bool transparency : {false, true}) {
          // PNG forbids tRNS for the types that carry their own alpha channel.
          if (transparency && (type == 4 || type == 6)) {
            continue;
          }
          // Odd sizes, so that every Adam7 pass has its edges and some are empty.
          shapes.push_back(
              {interlaced ? 11U : 9U, interlaced ? 5U : 4U, type, depth, interlaced, transparency});
        }
      }
    }
  }
  shapes.push_back({1, 1, 6, 8, true, false});  // one pixel: six of the seven passes are empty
  return shapes;
}

}  // namespace kovrel::testing

#endif
