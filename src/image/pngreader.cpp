/*
 * Turns a PNG held whole in memory into rows of 16-bit RGBA samples, or says why it can not. The
 * work has two stages: read walks the chunks, checks each one's bounds and CRC, keeps the header,
 * palette and transparency in members and joins the image data, then decode unpacks that data,
 * undoes the row filters and places the pixels. decode relies on the limits read has already
 * enforced on sizes and depth. Those members are not cleared at the start of read, so a reader
 * serves one file.
 */
#include "image/pngreader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "rom/bigendian.h"

namespace kovrel {

namespace {

constexpr std::array<unsigned char, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kMaxChunk = 0x7FFFFFFF;  // the largest length a chunk may give

// The values are those the header byte holds, so the two are compared directly. 1 and 5 have no
// name here and are refused by depthAllowed.
enum ColourType : unsigned {
  grey = 0,
  truecolour = 2,
  indexed = 3,
  greyAlpha = 4,
  truecolourAlpha = 6
};

// The default stands for grey and indexed, with one sample a pixel; other values have been refused
// by depthAllowed before this is called.
unsigned channelsOf(unsigned colourType) {
  switch (colourType) {
    case truecolour:
      return 3;
    case greyAlpha:
      return 2;
    case truecolourAlpha:
      return 4;
    default:
      return 1;
  }
}

bool depthAllowed(unsigned colourType, unsigned depth) {
  switch (colourType) {
    case grey:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case indexed:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case truecolour:
    case greyAlpha:
    case truecolourAlpha:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// The bytes of the whole file's image data, in memory, handed to the codec.
class Bytes : public Source {
 public:
  explicit Bytes(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
  ReadResult read(unsigned char* dst, std::size_t capacity) override {
    // at_ never passes the size, so the subtraction can not wrap; at the end n is 0.
    const std::size_t n = std::min(capacity, bytes_.size() - at_);
    if (n > 0) {  // image data of empty chunks only has no bytes to point at
      std::memcpy(dst, bytes_.data() + at_, n);
    }
    at_ += n;
    return {n, 0};
  }

 private:
  // Held by reference: the vector must outlive this source and whatever unpacks from it.
  const std::vector<unsigned char>& bytes_;
  std::size_t at_ = 0;
};

// Adam7's passes: where each starts and how far apart its pixels stand.
struct Pass {
  std::uint32_t x0, y0, dx, dy;
};
// Together the passes cover each pixel once: of an 8 x 8 block they take 1, 1, 2, 4, 8, 16 and 32
// pixels, 64 in all.
constexpr std::array<Pass, 7> kAdam7 = {{{0, 0, 8, 8},
                                         {4, 0, 8, 8},
                                         {0, 4, 4, 8},
                                         {2, 0, 4, 4},
                                         {0, 2, 2, 4},
                                         {1, 0, 2, 2},
                                         {0, 1, 1, 2}}};
// A picture without interlacing is one pass over every pixel, so decode needs a single loop for
// both kinds.
constexpr Pass kWhole = {0, 0, 1, 1};

// Rounds up, so a last, partial step still counts. For size 10, start 4 and step 8 it is (10 - 4 +
// 7) / 8 = 1, column 4; for size 4 it is 0, and the test keeps the unsigned subtraction from
// wrapping.
std::uint32_t passSpan(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

// Picks whichever of left (a), above (b) and corner (c) is nearest to a + b - c. With 10, 20 and
// 12, p is 18 and the distances are 8, 2 and 6, so b is taken. Ties go to a, then b; another order
// would decode wrong pixels. The arithmetic is in int because p can be negative or exceed 255.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes one row's filter in place; `previous` is the row above, unfiltered (zeros at the top).
bool unfilter(unsigned type, unsigned char* row, const unsigned char* previous, std::size_t size,
              std::size_t bpp) {
  switch (type) {
    case 0:
      return true;
    case 1:
      // Runs left to right, since each byte needs its left neighbour already undone. The first bpp
      // bytes have no such neighbour and stay as they are.
      for (std::size_t i = bpp; i < size; ++i) {
        row[i] = static_cast<unsigned char>(row[i] + row[i - bpp]);
      }
      return true;
    case 2:
      for (std::size_t i = 0; i < size; ++i) {
        row[i] = static_cast<unsigned char>(row[i] + previous[i]);
      }
      return true;
    case 3:
      for (std::size_t i = 0; i < size; ++i) {
        const unsigned left = i >= bpp ? row[i - bpp] : 0;
        // The sum is taken in unsigned, up to 510, before it is halved; in eight bits it would
        // lose its carry.
        row[i] = static_cast<unsigned char>(row[i] + ((left + previous[i]) >> 1));
      }
      return true;
    case 4:
      for (std::size_t i = 0; i < size; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        const int corner = i >= bpp ? previous[i - bpp] : 0;
        row[i] = static_cast<unsigned char>(row[i] + paeth(left, previous[i], corner));
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

PngReader::Problem PngReader::kindOf(const unsigned char* head, std::size_t size) {
  const auto begins = [head, size](const char* text, std::size_t at = 0) {
    const std::size_t n = std::strlen(text);
    // The size is tested first, so a file shorter than the text is never read past its end.
    return size >= at + n && std::memcmp(head + at, text, n) == 0;
  };
  if (size >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), head)) {
    return Problem::none;
  }
  if (size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    return Problem::jpeg;
  }
  // Bytes 4 to 7 lie between the two words and vary with the file's length, so they are not
  // compared.
  if (begins("RIFF") && begins("WEBP", 8)) {
    return Problem::webp;
  }
  if (begins("GIF87a") || begins("GIF89a")) {
    return Problem::gif;
  }
  return Problem::notPng;
}

PngReader::Problem PngReader::read(const std::vector<unsigned char>& file, Picture& picture) {
  if (const Problem kind = kindOf(file.data(), file.size()); kind != Problem::none) {
    return kind;
  }
  // The compressed stream may be split between chunks at any byte, so the pieces are joined before
  // unpacking.
  std::vector<unsigned char> packed;
  bool header = false;
  bool ended = false;
  bool dataSeen = false;
  bool dataDone = false;  // a chunk came after the image data: no more may follow
  bool transparencySeen = false;
  std::uint64_t at = kSignature.size();
  while (!ended) {
    // Twelve bytes are the least a chunk takes: length, type and CRC, four each. at never passes
    // the file's size, so the subtraction does not wrap.
    if (file.size() - at < 12) {
      return Problem::cut;
    }
    const unsigned char* chunk = file.data() + at;
    const auto length = readBe32(chunk);
    if (length > kMaxChunk) {
      return Problem::damaged;
    }
    // Compared by subtraction from what is left, which the test above has made at least 12; only
    // after this may the data and its CRC be touched.
    if (file.size() - at - 12 < length) {
      return Problem::cut;
    }
    const unsigned char* data = chunk + 8;
    const auto stored = readBe32(data + length);
    // The CRC covers the type and the data, but not the length field before them.
    if (codec_.crc32(0, chunk + 4, std::size_t{length} + 4) != stored) {
      return Problem::badCrc;
    }
    const std::string type(reinterpret_cast<const char*>(chunk + 4), 4);
    at += std::uint64_t{length} + 12;
    if (!header && type != "IHDR") {
      return Problem::damaged;
    }
    if (type == "IHDR") {
      if (header || length != 13) {
        return Problem::damaged;
      }
      header = true;
      width_ = readBe32(data);
      height_ = readBe32(data + 4);
      depth_ = data[8];
      colourType_ = data[9];
      interlaced_ = data[12] == 1;
      if (!depthAllowed(colourType_, depth_) || data[10] != 0 || data[11] != 0 || data[12] > 1) {
        return Problem::damaged;
      }
      if (width_ == 0 || height_ == 0 || width_ > kMaxSide || height_ > kMaxSide) {
        return Problem::tooLarge;
      }
    } else if (type == "PLTE") {
      if (length % 3 != 0 || length == 0 || length > 3 * 256 || dataSeen || !palette_.empty()) {
        return Problem::damaged;
      }
      palette_.assign(data, data + length);
      // Entries past what the depth can name are never drawn; as libpng does, they are not kept.
      if (colourType_ == indexed && palette_.size() > std::size_t{3} << depth_) {
        palette_.resize(std::size_t{3} << depth_);
      }
    } else if (type == "tRNS") {
      if (dataSeen) {
        return Problem::damaged;
      }
      // One that does not fit the picture, or a second, is passed over, as libpng passes it; of
      // a palette, so is an empty one or one before the palette, and a later one may count.
      const unsigned samples = colourType_ == grey ? 1 : 3;
      if (transparencySeen) {
        // The position has already moved on, and dataSeen is still false, so the step skipped at
        // the loop's end would do nothing.
        continue;
      }
      if (colourType_ == indexed && length > 0 && length <= palette_.size() / 3) {
        paletteAlpha_.assign(data, data + length);
        transparencySeen = true;
      } else if ((colourType_ == grey || colourType_ == truecolour) && length == 2 * samples) {
        keyed_ = true;
        transparencySeen = true;
        for (unsigned i = 0; i < samples; ++i) {
          const std::size_t byte = std::size_t{2} * i;
          // Key samples are two bytes each, high byte first, at every depth; decode masks them to
          // the depth before comparing.
          key_[i] = static_cast<std::uint16_t>(data[byte] << 8 | data[byte + 1]);
        }
      }
    } else if (type == "IDAT") {
      if (dataDone) {
        return Problem::damaged;  // the image data comes in one run of chunks
      }
      dataSeen = true;
      packed.insert(packed.end(), data, data + length);
    } else if (type == "IEND") {
      ended = true;
    } else if ((type[0] & 0x20) == 0) {
      return Problem::unsupported;  // critical, and unknown: the picture can not be drawn
    }
    if (dataSeen && type != "IDAT") {
      dataDone = true;
    }
  }
  if (!dataSeen || (colourType_ == indexed && palette_.empty())) {
    return Problem::damaged;
  }
  return decode(packed, picture);
}

PngReader::Problem PngReader::decode(const std::vector<unsigned char>& packed, Picture& picture) {
  const unsigned channels = channelsOf(colourType_);
  const std::size_t bitsPerPixel = std::size_t{channels} * depth_;
  // Filters work on bytes, not samples: the left neighbour is 3 bytes back for 8-bit truecolour,
  // and 1 byte back where several pixels share a byte.
  const std::size_t bpp = std::max<std::size_t>(1, bitsPerPixel / 8);
  // What the image data unpacks to: a filter byte and the samples of each row of each pass.
  std::vector<Pass> passes(interlaced_ ? kAdam7.begin() : &kWhole,
                           interlaced_ ? kAdam7.end() : &kWhole + 1);
  std::uint64_t expected = 0;
  for (const Pass& pass : passes) {
    const std::uint64_t columns = passSpan(width_, pass.x0, pass.dx);
    const std::uint64_t rows = passSpan(height_, pass.y0, pass.dy);
    // A pass without columns has no filter bytes either, so its rows must not be counted.
    // Otherwise each row is padded to whole bytes: 10 pixels of 1 bit take 2 bytes and the filter
    // byte, 3 in all.
    if (columns > 0) {
      expected += rows * (1 + (columns * bitsPerPixel + 7) / 8);
    }
  }
  Bytes source(packed);
  const std::unique_ptr<Source> unpacked = codec_.unpack(Codec::Format::zlib, source);
  std::vector<unsigned char> raw(static_cast<std::size_t>(expected));
  if (const ReadResult got = readFully(*unpacked, raw.data(), raw.size());
      got.failed() || got.size != raw.size()) {
    return Problem::damaged;  // cut short, or not deflate
  }
  // Nothing may follow the rows, and the stream's own check must hold.
  if (const ReadResult rest = unpacked->finish(raw.size()); rest.failed() || rest.size != 0) {
    return Problem::damaged;
  }

  // The picture is untouched until the data has unpacked in full. A bad filter type or palette
  // index found below still returns damaged, with the picture partly drawn.
  picture.width = width_;
  picture.height = height_;
  picture.rgba.assign(std::size_t{width_} * height_ * 4, 0);
  const std::uint32_t maxSample = (1U << depth_) - 1;
  // A colour key past what the depth holds is cut to it, as libpng cuts it.
  for (std::uint16_t& key : key_) {
    key = static_cast<std::uint16_t>(key & maxSample);
  }
  std::size_t at = 0;
  for (const Pass& pass : passes) {
    const std::uint32_t columns = passSpan(width_, pass.x0, pass.dx);
    const std::uint32_t rows = passSpan(height_, pass.y0, pass.dy);
    if (columns == 0) {
      continue;
    }
    const std::size_t rowBytes = (std::size_t{columns} * bitsPerPixel + 7) / 8;
    // Starts as zeros for each pass, because filters do not reach back into the pass before.
    std::vector<unsigned char> above(rowBytes, 0);
    for (std::uint32_t r = 0; r < rows; ++r) {
      unsigned char* row = raw.data() + at + 1;
      if (!unfilter(raw[at], row, above.data(), rowBytes, bpp)) {
        return Problem::damaged;
      }
      // Copied after unfiltering, since the next row's filter refers to finished bytes.
      std::copy(row, row + rowBytes, above.begin());
      at += 1 + rowBytes;
      const auto sample = [&](std::uint32_t column, unsigned channel) -> std::uint32_t {
        const std::size_t index = std::size_t{column} * channels + channel;
        if (depth_ == 16) {
          return static_cast<std::uint32_t>(row[2 * index] << 8 | row[2 * index + 1]);
        }
        if (depth_ == 8) {
          return row[index];
        }
        const std::size_t bit = index * depth_;
        // The leftmost pixel sits in the highest bits. At depth 2, index 2 starts at bit 4, so
        // 0x1B is shifted right by 8 - 2 - 4 = 2 and masked with 3, giving 2.
        return static_cast<std::uint32_t>(row[bit / 8] >> (8 - depth_ - bit % 8)) & maxSample;
      };
      // A sample scaled to 16 bits, as PNG's decoders widen them: by repeating its bits.
      const auto wide = [&](std::uint32_t value) {
        // At depth 4, 10 becomes 10 * 65535 / 15 = 43690, or 0xAAAA. The largest product, 65535 *
        // 65535, still fits 32 bits.
        return static_cast<std::uint16_t>(value * 65535U / maxSample);
      };
      for (std::uint32_t c = 0; c < columns; ++c) {
        // Maps the pass's own row and column to the picture: in the fourth pass, row 1 and column
        // 1 land at y = 4, x = 6.
        const std::size_t y = pass.y0 + std::size_t{r} * pass.dy;
        const std::size_t x = pass.x0 + std::size_t{c} * pass.dx;
        std::uint16_t* out = &picture.rgba[(y * width_ + x) * 4];
        switch (colourType_) {
          case grey: {
            const std::uint32_t g = sample(c, 0);
            out[0] = out[1] = out[2] = wide(g);
            // The key is compared with the sample before widening, as both are then on the depth's
            // own scale.
            out[3] = keyed_ && g == key_[0] ? 0 : 65535;
            break;
          }
          case greyAlpha:
            out[0] = out[1] = out[2] = wide(sample(c, 0));
            out[3] = wide(sample(c, 1));
            break;
          case truecolour: {
            const std::uint32_t red = sample(c, 0);
            const std::uint32_t green = sample(c, 1);
            const std::uint32_t blue = sample(c, 2);
            out[0] = wide(red);
            out[1] = wide(green);
            out[2] = wide(blue);
            out[3] = keyed_ && red == key_[0] && green == key_[1] && blue == key_[2] ? 0 : 65535;
            break;
          }
          case truecolourAlpha:
            for (unsigned k = 0; k < 4; ++k) {
              out[k] = wide(sample(c, k));
            }
            break;
          default: {  // indexed
            const std::uint32_t entry = sample(c, 0);
            // A palette may hold fewer entries than the depth can name, so each index is checked
            // before it is used.
            if (std::size_t{entry} * 3 >= palette_.size()) {
              return Problem::damaged;
            }
            for (unsigned k = 0; k < 3; ++k) {
              out[k] = static_cast<std::uint16_t>(palette_[entry * 3 + k] * 257U);
            }
            // The alpha list may be shorter than the palette; entries past its end are opaque.
            out[3] = static_cast<std::uint16_t>(
                (entry < paletteAlpha_.size() ? paletteAlpha_[entry] : 255U) * 257U);
            break;
          }
        }
      }
    }
  }
  return Problem::none;
}

}  // namespace kovrel
