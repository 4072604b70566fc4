// zlib as an inflater and a CRC-32 of its own, to check ours by: for the native tests and the
// fuzz target.
#ifndef KOVRELINJECTOR_TESTS_IMAGE_ZLIB_SUPPORT_H
#define KOVRELINJECTOR_TESTS_IMAGE_ZLIB_SUPPORT_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "memory_streams.h"

namespace kovrel::testing {

inline std::uint32_t zlibCrc(const Bytes& bytes) {
  return static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// The CRC-32 of `count` copies of a block, by zlib's own combination, doubled as a power is.
inline std::uint32_t zlibRepeated(std::uint32_t crcBlock, std::uint64_t blockSize,
                                  std::uint64_t count) {
  uLong crc = 0;
  std::uint64_t size = 0;
  for (int bit = 63; bit >= 0; --bit) {
    crc = crc32_combine(crc, crc, static_cast<z_off_t>(size));
    size *= 2;
    if (((count >> bit) & 1U) != 0) {
      crc = crc32_combine(crc, crcBlock, static_cast<z_off_t>(blockSize));
      size += blockSize;
    }
  }
  return static_cast<std::uint32_t>(crc);
}

// What a raw deflate stream inflates to; nothing where it is not whole, or has bytes after its
// end.
inline std::optional<Bytes> inflateRaw(const unsigned char* packed, std::size_t size) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    return std::nullopt;
  }
  Bytes out;
  Bytes block(std::size_t{1} << 16);
  stream.next_in = const_cast<unsigned char*>(packed);
  stream.avail_in = static_cast<uInt>(size);
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = block.data();
    stream.avail_out = static_cast<uInt>(block.size());
    status = inflate(&stream, Z_NO_FLUSH);
    out.insert(out.end(), block.data(), stream.next_out);
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END || stream.avail_in != 0) {
    return std::nullopt;
  }
  return out;
}

inline std::optional<Bytes> inflateRaw(const Bytes& packed) {
  return inflateRaw(packed.data(), packed.size());
}

}  // namespace kovrel::testing

#endif
