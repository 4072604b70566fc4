// zlib's CRC-32 (reflected, polynomial 0xEDB88320) with the processor's own instructions
// where it has them: carry-less multiplication on x86-64, the CRC32 instructions on ARM64, and
// zlib's tables elsewhere. For the command line; the page has crc32Of.
#ifndef KOVRELINJECTOR_CRC32HARDWARE_H
#define KOVRELINJECTOR_CRC32HARDWARE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kovrel {

// Carried on from `crc` (0 to start), as zlib's crc32 is.
using Crc32Function = std::uint32_t (*)(std::uint32_t crc, const unsigned char* data,
                                        std::size_t size);

struct Crc32Way {
  const char* name;
  Crc32Function function;
  bool available;  // whether this processor and its system can run it
};

// Every way this build has, slowest first, zlib's among them and always available. Each is
// kept apart so that the tests and the benchmark can hold each one against zlib's.
const std::vector<Crc32Way>& crc32Ways();

// The fastest available way, chosen once, at the first call.
std::uint32_t fastCrc32(std::uint32_t crc, const unsigned char* data, std::size_t size);

}  // namespace kovrel

#endif
