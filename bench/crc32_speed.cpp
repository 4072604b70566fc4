// The CRC-32's throughput, each way this processor has against zlib's, at sizes from a ZIP
// header's to a ROM's: the best of several rounds, each taking the CRC of the buffer enough
// times to fill about 64 MiB.
//
//   crc32_speed [ROUNDS]    (9 by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rom/crc32hardware.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kWork = std::size_t{64} << 20;
constexpr std::size_t kSizes[] = {16, 32, 64, 128, 256, 1024, 16 << 10, 64 << 10, 4 << 20};

double bytesPerSecond(const kovrel::Crc32Way& way, const std::vector<unsigned char>& data,
                      std::size_t size, unsigned rounds) {
  const std::size_t times = std::max<std::size_t>(1, kWork / size);
  double best = 1e9;
  std::uint32_t crc = 0;
  for (unsigned r = 0; r < rounds; ++r) {
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < times; ++i) {
      crc = way.function(crc, data.data(), size);  // each depends on the last
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (crc == 0x12345678U) {  // keeps the loop from being dropped; as likely as any value
    std::printf(" ");
  }
  return static_cast<double>(times * size) / best;
}

}  // namespace

int main(int argc, char** argv) {
  const auto rounds = static_cast<unsigned>(argc > 1 ? std::strtoul(argv[1], nullptr, 0) : 9);
  std::vector<unsigned char> data(kSizes[std::size(kSizes) - 1]);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<unsigned char>(i * 7 + (i >> 10));
  }
  std::printf("CRC-32, GB/s, best of %u rounds\n%10s", rounds, "bytes");
  for (const kovrel::Crc32Way& way : kovrel::crc32Ways()) {
    std::printf(" %12s", way.name);
  }
  std::printf("\n");
  for (const std::size_t size : kSizes) {
    std::printf("%10zu", size);
    for (const kovrel::Crc32Way& way : kovrel::crc32Ways()) {
      if (way.available) {
        std::printf(" %12.2f", bytesPerSecond(way, data, size, rounds) / 1e9);
      } else {
        std::printf(" %12s", "-");
      }
    }
    std::printf("\n");
  }
  return 0;
}
