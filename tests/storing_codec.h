// A codec for the ROM layer's unit tests, which run on every build (the page's included):
// CRC-32 bit by bit, as a yardstick; unpacking deflate is refused, as data a codec cannot read.
// Deflate is tested end to end with the real archivers.
#ifndef KOVRELINJECTOR_TESTS_STORING_CODEC_H
#define KOVRELINJECTOR_TESTS_STORING_CODEC_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "memory_streams.h"
#include "rom/codec.h"

namespace kovrel::testing {

class StoringCodec : public Codec {
 public:
  std::uint32_t crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) override {
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
      crc ^= data[i];
      for (int k = 0; k < 8; ++k) {
        crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
      }
    }
    return ~crc;
  }
  std::unique_ptr<Source> unpack(Format /*format*/, Source& /*packed*/) override {
    return std::make_unique<MemorySource>(Bytes{}, kNever, 0);
  }
};

}  // namespace kovrel::testing

#endif
