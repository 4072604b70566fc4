// Both file formats store their integers most significant byte first.
#ifndef KOVRELINJECTOR_BIGENDIAN_H
#define KOVRELINJECTOR_BIGENDIAN_H

#include <cstdint>

namespace kovrel {

inline std::uint32_t readBe32(const unsigned char* p) {
  // Widened before the shift, since a byte of 0x80 or more promoted to int would reach the sign
  // bit at 24.
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// Needs four writable bytes at p; 0x00FFFE00 is stored as 00 FF FE 00.
inline void writeBe32(std::uint32_t value, unsigned char* p) {
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
}

}  // namespace kovrel

#endif
