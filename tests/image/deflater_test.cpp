// The deflater's arithmetic on every build, the page's among them: CRC-32s made from parts, runs
// and repeats against the bit-by-bit yardstick, and a run's block kept small at any length.
// Its streams are inflated by zlib in deflate_zlib_test.cpp.
#include "image/deflater.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "memory_streams.h"
#include "storing_codec.h"
#include "zip_fixtures.h"

namespace kovrel {
namespace {

using testing::Bytes;
using testing::pattern;
using testing::SparseZip;
using testing::StoringCodec;

std::uint32_t yardstick(const Bytes& bytes) {
  StoringCodec codec;
  return codec.crc32(0, bytes.data(), bytes.size());
}

TEST(Crc32, CombinesItsParts) {
  const Bytes data = pattern(70000, 4);
  for (const std::size_t split : {0U, 1U, 7U, 4096U, 65535U, 69999U, 70000U}) {
    SCOPED_TRACE(split);
    const Bytes a(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(split));
    const Bytes b(data.begin() + static_cast<std::ptrdiff_t>(split), data.end());
    EXPECT_EQ(crc32Combine(yardstick(a), yardstick(b), b.size()), yardstick(data));
  }
}

TEST(Crc32, OfRunsAndRepeatsWithoutTheirBytes) {
  struct Run {
    unsigned char value;
    std::size_t length;
  };
  for (const Run run : {Run{0x00, 0}, Run{0xFF, 1}, Run{0xFF, 2}, Run{0x41, 255},
                        Run{0xFF, 65536 + 3}, Run{0x00, (1U << 20) + 1}}) {
    SCOPED_TRACE(run.length);
    EXPECT_EQ(crc32Run(run.value, run.length), yardstick(Bytes(run.length, run.value)));
  }
  struct Repeat {
    std::size_t blockSize;
    std::uint64_t count;
  };
  for (const Repeat repeat : {Repeat{3, 0}, Repeat{3, 1}, Repeat{3, 1000}, Repeat{4096, 37},
                              Repeat{1, 5}, Repeat{65535, 3}}) {
    SCOPED_TRACE(repeat.blockSize);
    const Bytes block = pattern(repeat.blockSize, 2);
    Bytes all;
    for (std::uint64_t i = 0; i < repeat.count; ++i) {
      all.insert(all.end(), block.begin(), block.end());
    }
    EXPECT_EQ(crc32Repeated(yardstick(block), block.size(), repeat.count), yardstick(all));
  }
}

// The ROM area's fill is some MiB; a run's block is the same head and tail at any length, with
// zero bytes between that a sink is handed as one block many times.
TEST(RunBlock, StaysSmallAtAnyLength) {
  for (const std::uint64_t length :
       {std::uint64_t{0x3C0000}, std::uint64_t{5} << 30, std::uint64_t{1} << 63}) {
    SCOPED_TRACE(length);
    const RunBlock run = runBlock(0xFF, length);
    EXPECT_LT(run.head.size() + run.tail.size(), 64U);
    EXPECT_LT(run.zeros, length / 1024);
    SparseZip out;
    ASSERT_TRUE(run.writeTo(out).ok());
    EXPECT_EQ(out.size(), run.size());
    EXPECT_EQ(out.at(0, run.head.size()), run.head);
    EXPECT_EQ(out.at(run.size() - run.tail.size(), run.tail.size()), run.tail);
  }
}

}  // namespace
}  // namespace kovrel
