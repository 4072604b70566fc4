#include "rom/crc32.h"

#include <array>

namespace kovrel {
namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320U;
constexpr std::size_t kSlices = 8;  // bytes taken at a time, one table each

using Tables = std::array<std::array<std::uint32_t, 256>, kSlices>;

// Table k gives a byte's effect k bytes before the end of an 8-byte step. Made at the first
// use rather than stored: the page carries its module as text, 11 KB more for them.
Tables makeTables() {
  Tables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1U) != 0 ? kPolynomial ^ (c >> 1) : c >> 1;
    }
    t[0][n] = c;
  }
  for (std::uint32_t n = 0; n < 256; ++n) {
    for (std::size_t k = 1; k < kSlices; ++k) {
      t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFU];
    }
  }
  return t;
}

// a times b modulo the polynomial, both reflected (x^0 in the top bit), four bits of a at a
// time from its highest power down: no branch on the bits, whose pattern is random.
std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
  // b times each polynomial of degree below 4, and what x^4 brings back past x^31.
  std::array<std::uint32_t, 16> times{};
  const std::uint32_t b1 = (b >> 1) ^ (kPolynomial & (0U - (b & 1U)));
  const std::uint32_t b2 = (b1 >> 1) ^ (kPolynomial & (0U - (b1 & 1U)));
  const std::uint32_t b3 = (b2 >> 1) ^ (kPolynomial & (0U - (b2 & 1U)));
  for (std::uint32_t n = 0; n < 16; ++n) {
    // Bit 3 of the nibble is x^0 (the higher bit of a is the lower power).
    times[n] = (b & (0U - ((n >> 3) & 1U))) ^ (b1 & (0U - ((n >> 2) & 1U))) ^
               (b2 & (0U - ((n >> 1) & 1U))) ^ (b3 & (0U - (n & 1U)));
  }
  static const std::array<std::uint32_t, 16> kCarry = [] {
    std::array<std::uint32_t, 16> carry{};
    for (std::uint32_t n = 0; n < 16; ++n) {
      std::uint32_t c = n;
      for (int bit = 0; bit < 4; ++bit) {
        c = (c & 1U) != 0 ? (c >> 1) ^ kPolynomial : c >> 1;
      }
      carry[n] = c;
    }
    return carry;
  }();
  std::uint32_t product = 0;
  for (int shift = 0; shift < 32; shift += 4) {
    product = (product >> 4) ^ kCarry[product & 0xFU] ^ times[(a >> shift) & 0xFU];
  }
  return product;
}

constexpr int kZeroPowers = 64;
using ZeroPowers = std::array<std::uint32_t, kZeroPowers>;

// x^(8 * 2^k): the factor of 2^k zero bytes.
ZeroPowers makeZeroPowers() {
  ZeroPowers powers{};
  powers[0] = 0x00800000U;  // x^8
  for (std::size_t k = 1; k < powers.size(); ++k) {
    powers[k] = multiply(powers[k - 1], powers[k - 1]);
  }
  return powers;
}

}  // namespace

std::uint32_t crc32AfterZeros(std::uint32_t linear, std::uint64_t zeros) {
  static const ZeroPowers kPowers = makeZeroPowers();
  for (std::size_t k = 0; zeros != 0 && linear != 0; ++k, zeros >>= 1) {
    if ((zeros & 1U) != 0) {
      linear = multiply(kPowers[k], linear);
    }
  }
  return linear;
}

std::uint32_t crc32Of(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  static const Tables kTables = makeTables();
  std::uint32_t c = ~crc;
  for (; size >= kSlices; size -= kSlices, data += kSlices) {
    const std::uint32_t low = c ^ (std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                                   std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24);
    c = kTables[7][low & 0xFFU] ^ kTables[6][(low >> 8) & 0xFFU] ^ kTables[5][(low >> 16) & 0xFFU] ^
        kTables[4][low >> 24] ^ kTables[3][data[4]] ^ kTables[2][data[5]] ^ kTables[1][data[6]] ^
        kTables[0][data[7]];
  }
  for (; size > 0; --size, ++data) {
    c = kTables[0][(c ^ *data) & 0xFFU] ^ (c >> 8);
  }
  return ~c;
}

}  // namespace kovrel
