// The data file and the image store their integers most significant byte first; ZIP and
// gzip, least significant first.
#ifndef KOVRELINJECTOR_BIGENDIAN_H
#define KOVRELINJECTOR_BIGENDIAN_H

#include <cstddef>
#include <cstdint>

namespace kovrel {

inline std::uint32_t readBe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

inline void writeBe32(std::uint32_t value, unsigned char* p) {
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
}

// `size` bytes, least significant first.
inline std::uint64_t readLe(const unsigned char* p, std::size_t size) {
  std::uint64_t value = 0;
  while (size > 0) {
    --size;
    value = value << 8 | p[size];
  }
  return value;
}

}  // namespace kovrel

#endif
