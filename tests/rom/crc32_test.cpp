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

}  // namespace
}  // namespace kovrel
