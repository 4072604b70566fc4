// Reader for a PNG picture, the banner's box art: every colour type and bit depth, palettes
// with transparency, Adam7 interlacing and 16-bit samples, with every chunk's CRC-32 and the
// image data's Adler-32 checked. Its zlib comes from the codec, so that every front end reads
// a picture with the same code.
#ifndef KOVRELINJECTOR_PNGREADER_H
#define KOVRELINJECTOR_PNGREADER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rom/codec.h"

namespace kovrel {

// A picture as 16-bit red, green, blue and alpha samples (alpha not premultiplied), row by
// row from the top.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint16_t> rgba;  // 4 samples a pixel
};

class PngReader {
 public:
  // A side longer than this is refused before anything is allocated: a banner is 96 x 32.
  static constexpr std::uint32_t kMaxSide = 4096;
  // A file larger than this is no box art: it is not read.
  static constexpr std::uint64_t kMaxFileSize = std::uint64_t{64} << 20;

  enum class Problem {
    none,
    notPng,  // no PNG signature, and none of the kinds below
    jpeg,    // a JPEG, a WebP or a GIF: convert it to PNG first
    webp,
    gif,
    cut,          // the file ends inside a chunk, or before the image data ends
    badCrc,       // a chunk's CRC-32 does not match
    damaged,      // chunks out of order or of a wrong size, data that does not unpack
    unsupported,  // a critical chunk of a kind this reader does not know
    tooLarge,     // a side past kMaxSide, or nothing at all
  };

  explicit PngReader(Codec& codec) : codec_(codec) {}
  // Decodes `file`, whole in memory, into `picture`.
  Problem read(const std::vector<unsigned char>& file, Picture& picture);
  // For tooLarge: the sizes the header gives.
  std::uint32_t headerWidth() const { return width_; }
  std::uint32_t headerHeight() const { return height_; }

  // What a file begins as, from its first bytes: a PNG's signature (none), or the kind it is.
  static Problem kindOf(const unsigned char* head, std::size_t size);

 private:
  Problem decode(const std::vector<unsigned char>& packed, Picture& picture);

  Codec& codec_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  unsigned depth_ = 0;
  unsigned colourType_ = 0;
  bool interlaced_ = false;
  std::vector<unsigned char> palette_;       // 3 bytes an entry
  std::vector<unsigned char> paletteAlpha_;  // tRNS of a palette: an alpha an entry
  bool keyed_ = false;                       // tRNS of grey or truecolour: one colour is clear
  std::uint16_t key_[3] = {0, 0, 0};
};

}  // namespace kovrel

#endif
