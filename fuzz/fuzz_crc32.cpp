// Every way of taking the CRC-32 that this processor can run, against zlib's: the message cut
// into fuzzed pieces, each way's CRC carried from piece to piece, must be zlib's CRC of it
// whole, from the same starting state.
//
// Input: [alignment] [starting CRC, 4 bytes, least significant first] [cuts] [cuts pieces'
// sizes, 2 bytes each, least significant first] [the message]. The message is copied to that
// alignment (mod 64) in a buffer that ends where it ends, so that a read past it shows; its
// last piece is whatever the cuts leave.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rom/bigendian.h"
#include "rom/crc32hardware.h"

namespace {

constexpr std::size_t kAlignments = 64;
constexpr std::size_t kMostCuts = 16;

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) {
    return 0;
  }
  const std::size_t alignment = data[0] % kAlignments;
  const auto start = static_cast<std::uint32_t>(kovrel::readLe(data + 1, 4));
  const std::size_t cuts = std::min<std::size_t>(data[5] % (kMostCuts + 1), (size - 6) / 2);
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < cuts; ++i) {
    pieces.push_back(static_cast<std::size_t>(kovrel::readLe(data + 6 + 2 * i, 2)));
  }
  const std::uint8_t* const message = data + 6 + 2 * cuts;
  const std::size_t length = size - 6 - 2 * cuts;

  std::vector<unsigned char> buffer(alignment + length);
  std::copy(message, message + length, buffer.begin() + static_cast<std::ptrdiff_t>(alignment));
  const unsigned char* const at = buffer.data() + alignment;
  const auto expected =
      static_cast<std::uint32_t>(::crc32(start, message, static_cast<uInt>(length)));
  for (const kovrel::Crc32Way& way : kovrel::crc32Ways()) {
    if (!way.available) {
      continue;
    }
    std::uint32_t crc = start;
    std::size_t done = 0;
    for (const std::size_t piece : pieces) {
      const std::size_t taken = std::min(piece, length - done);
      crc = way.function(crc, at + done, taken);
      done += taken;
    }
    crc = way.function(crc, at + done, length - done);
    check(crc == expected);
  }
  check(kovrel::fastCrc32(start, at, length) == expected);
  return 0;
}
