// The deflater against zlib's level 6 on executable-like data (the data file's chunks are a
// program): the size each makes and how fast, the best of several rounds.
//
//   deflate_speed [SIZE [ROUNDS]]    (2 MiB and 9 rounds by default)
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "image/deflater.h"
#include "image/executable_like.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Measured {
  std::size_t size = 0;
  // Starts far above any real timing, so that the first round's time replaces it.
  double seconds = 1e9;
};

// Keeps the shortest time, since interruptions by the system can only lengthen a round. The size
// is simply the last round's, as each round compresses the same input.
template <typename Compress>
Measured measure(unsigned rounds, const Compress& compress) {
  Measured best;
  for (unsigned i = 0; i < rounds; ++i) {
    const Clock::time_point start = Clock::now();
    best.size = compress();
    best.seconds =
        std::min(best.seconds, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// zlib's raw deflate, as a ZIP member holds it.
std::size_t zlibDeflate(const std::vector<unsigned char>& data, int level) {
  z_stream stream{};
  std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64);
  // Negative window bits leave out zlib's own header and checksum, so the size counted is that of
  // the deflate stream alone.
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return 0;
  }
  // The cast is there because zlib may declare next_in without const; deflate only reads through
  // it.
  stream.next_in = const_cast<unsigned char*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // All the input and the whole output buffer are given at once, so a single call has to finish
  // the stream. Any status but Z_STREAM_END is reported as size 0.
  const int status = deflate(&stream, Z_FINISH);
  const std::size_t size = stream.total_out;
  deflateEnd(&stream);
  return status == Z_STREAM_END ? size : 0;
}

// The rate counts input bytes, in millions: 2097152 bytes in 0.01 s print as 209.7 MB/s. The
// percentage is output over input, so smaller is better.
void report(const char* what, const Measured& m, std::size_t input) {
  std::printf("%-14s %9zu bytes  %5.1f %%  %6.1f MB/s\n", what, m.size,
              100.0 * static_cast<double>(m.size) / static_cast<double>(input),
              static_cast<double>(input) / m.seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  // Base 0 also accepts hexadecimal, such as 0x100000 for 1 MiB.
  const std::size_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : std::size_t{2} << 20;
  const auto rounds = static_cast<unsigned>(argc > 2 ? std::strtoul(argv[2], nullptr, 0) : 9);
  // Built once, outside the timing, and shared by the three rows so that they can be compared.
  const std::vector<unsigned char> data = kovrel::testing::ExecutableLike::make(size);
  std::printf("executable-like data, %zu bytes, best of %u rounds\n", size, rounds);
  report("deflater",
         measure(rounds, [&] { return kovrel::compress(data.data(), data.size()).size(); }), size);
  report("zlib -6", measure(rounds, [&] { return zlibDeflate(data, 6); }), size);
  report("zlib -1", measure(rounds, [&] { return zlibDeflate(data, 1); }), size);
  return 0;
}
