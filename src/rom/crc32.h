// The CRC-32 of ZIP and gzip (reflected, polynomial 0xEDB88320), for a front end that has no
// zlib: the page, where the browser offers none and one computed in its script runs at a tenth
// of this speed.
#ifndef KOVRELINJECTOR_CRC32_H
#define KOVRELINJECTOR_CRC32_H

#include <cstddef>
#include <cstdint>

namespace kovrel {

// Carried on from `crc` (0 to start), as zlib's crc32 is.
std::uint32_t crc32Of(std::uint32_t crc, const unsigned char* data, std::size_t size);

// The CRC-32 is affine in the bytes: of two messages of one length, the XOR of their CRCs is
// the CRC of their XOR with no start or end inversion (its linear part). So a patch that keeps
// the size gives the patched ROM's CRC from the ROM's and its changes, without a pass.
// The linear part of `crc`'s register once `zeros` zero bytes more have gone through it.
std::uint32_t crc32AfterZeros(std::uint32_t linear, std::uint64_t zeros);
// The linear part from what a carried-on CRC-32 (zlib's, or crc32Of) gives for bytes started
// from 0xFFFFFFFF, the inversions cancelled: ~crc32(0xFFFFFFFF, bytes).
inline std::uint32_t crc32Linear(std::uint32_t carried) {
  return ~carried;
}
constexpr std::uint32_t kCrc32LinearStart = 0xFFFFFFFFU;

}  // namespace kovrel

#endif
