// Throughput of the check-lane XOR, in bytes per second, against the plain byte loop.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "image/outputimage.h"

namespace {

std::vector<unsigned char> rom(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<unsigned char>(i * 7 + (i >> 10));
  }
  return bytes;
}

void SecurityCodeAdd(benchmark::State& state) {
  const auto data = rom(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark idiom
    kovrel::SecurityCode code;
    code.add(data.data(), data.size());
    benchmark::DoNotOptimize(code.bytes());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void ByteAtATime(benchmark::State& state) {
  const auto data = rom(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark idiom
    std::array<unsigned char, 12> lanes{};
    for (std::size_t k = 0; k < data.size(); ++k) {
      lanes[k % 12] ^= data[k];
    }
    benchmark::DoNotOptimize(lanes);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// One block as the tool hands it over, and a whole 3 MiB ROM.
BENCHMARK(SecurityCodeAdd)->Arg(64 << 10)->Arg(3 << 20);
BENCHMARK(ByteAtATime)->Arg(64 << 10)->Arg(3 << 20);

}  // namespace

BENCHMARK_MAIN();
