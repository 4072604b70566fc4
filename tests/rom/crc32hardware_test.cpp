// Each way of taking the CRC-32 that this build has and this processor can run, against
// zlib's: every length and alignment its lanes, streams and tails meet, carried on across
// pieces, and over long inputs that their carries and steps repeat through.
#include "rom/crc32hardware.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rom/archive/zlibcodec.h"

namespace kovrel {
namespace {

constexpr std::size_t kLongest = 4096;
constexpr std::size_t kAlignments = 64;
constexpr std::uint32_t kCarried = 0x5EED1234U;  // a state as a previous piece leaves it

std::vector<unsigned char> randomBytes(std::size_t size, std::uint64_t seed) {
  std::vector<unsigned char> bytes(size);
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

std::uint32_t zlibOf(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  return static_cast<std::uint32_t>(::crc32(crc, data, static_cast<uInt>(size)));
}

class Crc32Ways : public ::testing::TestWithParam<Crc32Way> {
 protected:
  void SetUp() override {
    if (!GetParam().available) {
      GTEST_SKIP() << GetParam().name << ": not on this processor";
    }
  }
  static std::uint32_t crc(std::uint32_t start, const unsigned char* data, std::size_t size) {
    return GetParam().function(start, data, size);
  }
};

TEST_P(Crc32Ways, GiveTheCheckValueAndKeepTheStateOverNothing) {
  const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc(0, check, sizeof check), 0xCBF43926U);
  EXPECT_EQ(crc(0, nullptr, 0), 0U);
  EXPECT_EQ(crc(kCarried, nullptr, 0), kCarried);
  // Runs of one byte, which leave some lane or stream all zeros or all ones.
  constexpr unsigned char kFills[] = {0x00, 0xFF};
  for (const unsigned char fill : kFills) {
    const std::vector<unsigned char> run(kLongest, fill);
    EXPECT_EQ(crc(0, run.data(), run.size()), zlibOf(0, run.data(), run.size())) << int{fill};
  }
}

TEST_P(Crc32Ways, AgreeWithZlibAtEveryLengthAndAlignment) {
  const std::vector<unsigned char> message = randomBytes(kLongest, 1);
  // The same bytes wherever they lie: zlib's CRC of each length, carried on byte by byte.
  std::vector<std::uint32_t> expected(kLongest + 1, kCarried);
  for (std::size_t n = 0; n < kLongest; ++n) {
    expected[n + 1] = zlibOf(expected[n], &message[n], 1);
  }
  std::vector<unsigned char> buffer(2 * kAlignments + kLongest);
  const auto misalignment = reinterpret_cast<std::uintptr_t>(buffer.data()) % kAlignments;
  unsigned char* const base = buffer.data() + (kAlignments - misalignment) % kAlignments;
  for (std::size_t alignment = 0; alignment < kAlignments; ++alignment) {
    // Bytes past the message differ from it, so that reading them shows.
    std::fill(buffer.begin(), buffer.end(), static_cast<unsigned char>(0xA5 ^ alignment));
    std::memcpy(base + alignment, message.data(), message.size());
    for (std::size_t n = 0; n <= kLongest; ++n) {
      ASSERT_EQ(crc(kCarried, base + alignment, n), expected[n])
          << "alignment " << alignment << ", length " << n;
    }
  }
}

TEST_P(Crc32Ways, CarryOnAcrossPieces) {
  // Long enough for several of every way's steps and a tail.
  const std::vector<unsigned char> bytes = randomBytes(3 * 3 * 1024 + 77, 2);
  const std::uint32_t whole = zlibOf(0, bytes.data(), bytes.size());
  for (std::size_t at = 0; at <= bytes.size(); ++at) {
    ASSERT_EQ(crc(crc(0, bytes.data(), at), bytes.data() + at, bytes.size() - at), whole) << at;
  }
  // Many pieces of every size up to a few strides.
  std::mt19937 random(3);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same pieces each run
  for (int round = 0; round < 50; ++round) {
    std::uint32_t c = 0;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t size = std::min<std::size_t>(random() % 300, bytes.size() - at);
      c = crc(c, bytes.data() + at, size);
      at += size;
    }
    ASSERT_EQ(c, whole) << "round " << round;
  }
}

TEST_P(Crc32Ways, AgreeWithZlibOverLongInputs) {
  constexpr std::size_t kSize = std::size_t{64} << 20;
  const std::vector<unsigned char> bytes = randomBytes(kSize, 4);
  std::mt19937_64 random(5);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same ranges each run
  struct Range {
    std::size_t start;
    std::size_t size;
  };
  std::vector<Range> ranges{{0, kSize}};
  for (int i = 0; i < 3; ++i) {
    const std::size_t size = random() % kSize;
    ranges.push_back({static_cast<std::size_t>(random() % (kSize - size + 1)), size});
  }
  for (const Range& range : ranges) {
    EXPECT_EQ(crc(kCarried, bytes.data() + range.start, range.size),
              zlibOf(kCarried, bytes.data() + range.start, range.size))
        << range.start << " + " << range.size;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWay, Crc32Ways, ::testing::ValuesIn(crc32Ways()),
                         [](const ::testing::TestParamInfo<Crc32Way>& way) {
                           std::string name = way.param.name;
                           for (char& c : name) {
                             c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                           }
                           return name;
                         });

TEST(Crc32Hardware, IsWhatTheCommandLinesCodecTakes) {
  const std::vector<unsigned char> bytes = randomBytes(100000, 6);
  ZlibCodec codec;
  constexpr std::size_t kSizes[] = {0, 1, 63, 64, 65, 1000, 100000};
  for (const std::size_t size : kSizes) {
    EXPECT_EQ(codec.crc32(kCarried, bytes.data(), size), zlibOf(kCarried, bytes.data(), size))
        << size;
  }
}

}  // namespace
}  // namespace kovrel
