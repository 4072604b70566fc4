// The page's CRC-32, against the check value every CRC-32 has and a bit-at-a-time reference
// over every length and alignment its 8-byte steps meet.
#include "rom/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kovrel {
namespace {

std::uint32_t bitwise(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1U) != 0 ? 0xEDB88320U ^ (crc >> 1) : crc >> 1;
    }
  }
  return ~crc;
}

TEST(Crc32, AgreesWithTheBitwiseDefinition) {
  const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc32Of(0, check, sizeof check), 0xCBF43926U);
  EXPECT_EQ(crc32Of(0, nullptr, 0), 0U);

  std::vector<unsigned char> bytes(100);
  std::uint32_t state = 7;
  for (unsigned char& b : bytes) {
    state = state * 1103515245U + 12345U;
    b = static_cast<unsigned char>(state >> 23);
  }
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t size = 0; start + size <= bytes.size(); ++size) {
      ASSERT_EQ(crc32Of(0, bytes.data() + start, size), bitwise(0, bytes.data() + start, size))
          << start << " " << size;
    }
  }
  // Carried on from a CRC, as a stream read in pieces is.
  EXPECT_EQ(crc32Of(crc32Of(0, bytes.data(), 37), bytes.data() + 37, 63),
            crc32Of(0, bytes.data(), 100));
}

// A ROM's CRC-32 after a change of its bytes, from its CRC-32 before and the change's own
// linear part carried over the zeros after it, against a pass over the changed bytes: changes
// at the start, inside, at the end, and of the whole.
TEST(Crc32, ChangedBytesGiveTheCrcWithoutAPass) {
  std::vector<unsigned char> rom(70000);
  std::uint32_t state = 11;
  for (unsigned char& b : rom) {
    state = state * 1103515245U + 12345U;
    b = static_cast<unsigned char>(state >> 23);
  }
  const std::uint32_t before = crc32Of(0, rom.data(), rom.size());
  struct Change {
    std::size_t at;
    std::size_t size;
  };
  for (const Change c : {Change{0, 1}, Change{1, 300}, Change{4096, 65536}, Change{69999, 1},
                         Change{0, 70000}, Change{12345, 0}}) {
    std::vector<unsigned char> changed = rom;
    std::vector<unsigned char> xored(c.size);
    for (std::size_t i = 0; i < c.size; ++i) {
      xored[i] = static_cast<unsigned char>(0xA5 ^ (i * 31));
      changed[c.at + i] ^= xored[i];
    }
    const std::uint32_t linear = crc32Linear(crc32Of(kCrc32LinearStart, xored.data(), c.size));
    EXPECT_EQ(before ^ crc32AfterZeros(linear, rom.size() - c.at - c.size),
              crc32Of(0, changed.data(), changed.size()))
        << c.at << " " << c.size;
  }
  // Carried in two steps as in one.
  EXPECT_EQ(crc32AfterZeros(crc32AfterZeros(0x12345678U, 1000), 234567),
            crc32AfterZeros(0x12345678U, 235567));
}

}  // namespace
}  // namespace kovrel
