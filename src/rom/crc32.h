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

}  // namespace kovrel

#endif
