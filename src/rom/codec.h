// Unpacking and checksums for the ROM layer, from whatever a front end has: zlib on the
// command line, the browser's own decompression on the page. The layer decides what to
// unpack and checks the result; a codec only does the arithmetic.
#ifndef KOVRELINJECTOR_CODEC_H
#define KOVRELINJECTOR_CODEC_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rom/archive/lzmadecoder.h"
#include "rom/stream.h"

namespace kovrel {

class Codec {
 public:
  enum class Format {
    deflate,  // raw deflate, as a ZIP member holds it
    gzip,     // one whole gzip member: header, deflate, CRC-32 and size checked
    zlib,     // one zlib stream, as a PNG's image data is: header, deflate, Adler-32 checked
  };

  virtual ~Codec() = default;
  // The CRC-32 of ZIP and gzip, carried on from `crc` (0 to start).
  virtual std::uint32_t crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) = 0;
  // A source of what `packed` unpacks to, which ends where the compressed stream ends.
  // Data that is not valid, a stream cut short, and any byte of `packed` after its end are
  // Damage::unpack.
  virtual std::unique_ptr<Source> unpack(Format format, Source& packed) = 0;
  // LZMA and LZMA2, as 7-Zip stores them: our own decoder, the same on every front end, since
  // no front end has a library for them that every other has too.
  static std::unique_ptr<LzmaDecoder> unpackLzma(const LzmaDecoder::Setup& setup, Source& packed) {
    return std::make_unique<LzmaDecoder>(setup, packed);
  }
};

}  // namespace kovrel

#endif
