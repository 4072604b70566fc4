#include "rom/crc32hardware.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

// Each way is compiled for its instructions function by function, so that the binary as a
// whole still runs on any processor of its architecture and the choice is made at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KOVREL_CRC32_CLMUL 1
#include <cpuid.h>
#include <immintrin.h>
#endif
#if defined(__aarch64__) && !defined(__ARM_BIG_ENDIAN) && (defined(__GNUC__) || defined(__clang__))
#define KOVREL_CRC32_ARM 1
#include <arm_acle.h>

// Only the system can say whether an ARM processor has the instructions (the registers that
// tell are the kernel's); the command line's library has it, as this file is built only there.
#include "system/platform.h"
#endif

namespace kovrel {
namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320U;  // reflected: bit i is x^(31-i)

// zlib's, in pieces of its unsigned int; no bytes leave the state as it is (zlib itself
// starts again at 0 for a null pointer).
std::uint32_t zlibCrc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  uLong value = crc;
  while (size > 0) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
    value = ::crc32(value, data, n);
    data += n;
    size -= n;
  }
  return static_cast<std::uint32_t>(value);
}

// x^n mod P, reflected: the state a raw CRC register reaches from x^0 after n zero bits.
constexpr std::uint32_t xPowMod(std::uint64_t n) {
  std::uint32_t c = 0x80000000U;
  for (std::uint64_t i = 0; i < n; ++i) {
    c = (c & 1U) != 0 ? (c >> 1) ^ kPolynomial : c >> 1;
  }
  return c;
}

static_assert(xPowMod(32) == kPolynomial, "x^32 is the polynomial's lower terms");

#ifdef KOVREL_CRC32_CLMUL

// A 64-bit operand of PCLMULQDQ holds a polynomial of degree < 64 with bit i as x^(63-i), and
// the product of two such comes out as one of degree < 127 times x, bit k as x^(127-k). A
// 128-bit block of the message, loaded as it lies, is a polynomial in the same order.
constexpr std::uint64_t operand(std::uint32_t reflected) {
  return std::uint64_t{reflected} << 32;
}

constexpr std::uint64_t reflect64(std::uint64_t v) {
  std::uint64_t r = 0;
  for (int i = 0; i < 64; ++i) {
    r |= ((v >> i) & 1U) << (63 - i);
  }
  return r;
}

// P with its x^32 term, and floor(x^64 / P), each as one 64-bit operand.
constexpr std::uint64_t kFullPolynomial = operand(kPolynomial) | std::uint64_t{1} << 31;
constexpr std::uint64_t barrettQuotient() {
  const std::uint64_t normal = reflect64(kFullPolynomial);  // bit m is x^m
  std::uint64_t quotient = 0;
  std::uint64_t remainder = 0;
  for (int k = 64; k >= 0; --k) {
    remainder = (remainder << 1) | (k == 64 ? 1U : 0U);
    if ((remainder >> 32) != 0) {
      remainder ^= normal;
      quotient |= std::uint64_t{1} << k;
    }
  }
  return reflect64(quotient);
}
constexpr std::uint64_t kBarrettQuotient = barrettQuotient();

// Moving a 128-bit block d bits on: its first half times x^(d+64), its second times x^d,
// each less the one x that the product adds.
struct Fold {
  std::uint64_t first;
  std::uint64_t second;
};
constexpr Fold foldBy(std::uint64_t bits) {
  return {operand(xPowMod(bits + 63)), operand(xPowMod(bits - 1))};
}

constexpr std::size_t kLanes = 4;  // as many as the loop below keeps
constexpr std::size_t kBlock = 16;
constexpr std::size_t kStride = kLanes * kBlock;
constexpr Fold kFoldStride = foldBy(kStride * 8);
constexpr Fold kFoldBlock = foldBy(kBlock * 8);
// The block's 128 bits times x^32 come down to 96 (its first half times x^96), then to 64
// (the top 32 of those times x^64): what Barrett's reduction takes.
constexpr std::uint64_t kTo96 = operand(xPowMod(95));
constexpr std::uint64_t kTo64 = operand(xPowMod(63));
// From one block on, folding beats zlib's tables (at 16 bytes 0.9 GB/s against 0.3, see
// bench/crc32_speed); anything shorter goes to them whole.
constexpr std::size_t kClmulMinimum = kBlock;

#define KOVREL_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

KOVREL_CLMUL_TARGET __m128i pair(Fold fold) {
  return _mm_set_epi64x(static_cast<long long>(fold.second), static_cast<long long>(fold.first));
}

KOVREL_CLMUL_TARGET __m128i load(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

KOVREL_CLMUL_TARGET __m128i fold(__m128i block, __m128i by) {
  return _mm_xor_si128(_mm_clmulepi64_si128(block, by, 0x00),
                       _mm_clmulepi64_si128(block, by, 0x11));
}

KOVREL_CLMUL_TARGET std::uint64_t low64(__m128i v) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
}

KOVREL_CLMUL_TARGET std::uint64_t high64(__m128i v) {
  return static_cast<std::uint64_t>(_mm_extract_epi64(v, 1));
}

KOVREL_CLMUL_TARGET __m128i vector64(std::uint64_t v) {
  return _mm_cvtsi64_si128(static_cast<long long>(v));
}

// The raw CRC register of a message whose rest folds down to `block`: block times x^32 mod P.
KOVREL_CLMUL_TARGET std::uint32_t reduce(__m128i block) {
  // Its first half times x^96, plus its second times x^32: 96 bits, starting at bit 32.
  const __m128i second = _mm_slli_si128(_mm_srli_si128(block, 8), 4);
  const __m128i to96 = _mm_xor_si128(_mm_clmulepi64_si128(block, vector64(kTo96), 0x00), second);
  // Their top 32 times x^64, plus the 64 below: the upper half holds the 64 bits.
  const std::uint64_t u =
      high64(_mm_xor_si128(_mm_clmulepi64_si128(to96, vector64(kTo64), 0x00), to96));
  // Barrett: q = floor(top 32 * floor(x^64 / P) / x^32), and u - q * P is what remains.
  const std::uint64_t product = low64(
      _mm_clmulepi64_si128(vector64((u & 0xFFFFFFFFU) << 1), vector64(kBarrettQuotient), 0x00));
  const std::uint64_t q = (product >> 32) & 0xFFFFFFFFU;
  const std::uint64_t qp =
      high64(_mm_clmulepi64_si128(vector64(q << 1), vector64(kFullPolynomial), 0x00));
  return static_cast<std::uint32_t>((u >> 32) ^ qp);
}

// Intel's folding: four 128-bit lanes each carried 64 bytes on at a step, then one into the
// next, then what is left 16 bytes at a time; the last few bytes go to zlib.
KOVREL_CLMUL_TARGET std::uint32_t clmulCrc32(std::uint32_t crc, const unsigned char* data,
                                             std::size_t size) {
  if (size < kClmulMinimum) {
    return zlibCrc32(crc, data, size);
  }
  // The register's state goes into the message's first 32 bits, which it stands before.
  const __m128i state = _mm_cvtsi32_si128(static_cast<int>(~crc));
  const __m128i byBlock = pair(kFoldBlock);
  __m128i block;
  if (size >= kStride) {
    __m128i lane0 = _mm_xor_si128(load(data), state);
    __m128i lane1 = load(data + kBlock);
    __m128i lane2 = load(data + 2 * kBlock);
    __m128i lane3 = load(data + 3 * kBlock);
    data += kStride;
    size -= kStride;
    const __m128i byStride = pair(kFoldStride);
    for (; size >= kStride; data += kStride, size -= kStride) {
      lane0 = _mm_xor_si128(fold(lane0, byStride), load(data));
      lane1 = _mm_xor_si128(fold(lane1, byStride), load(data + kBlock));
      lane2 = _mm_xor_si128(fold(lane2, byStride), load(data + 2 * kBlock));
      lane3 = _mm_xor_si128(fold(lane3, byStride), load(data + 3 * kBlock));
    }
    block = _mm_xor_si128(fold(lane0, byBlock), lane1);
    block = _mm_xor_si128(fold(block, byBlock), lane2);
    block = _mm_xor_si128(fold(block, byBlock), lane3);
  } else {
    block = _mm_xor_si128(load(data), state);
    data += kBlock;
    size -= kBlock;
  }
  for (; size >= kBlock; data += kBlock, size -= kBlock) {
    block = _mm_xor_si128(fold(block, byBlock), load(data));
  }
  return zlibCrc32(~reduce(block), data, size);
}

bool hasClmul() {
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_PCLMUL) != 0 && (c & bit_SSE4_1) != 0;
}

#endif  // KOVREL_CRC32_CLMUL

#ifdef KOVREL_CRC32_ARM

// Three streams, each a third of a step, keep the CRC unit busy while each waits for its last
// result; then the first is carried over the second's bytes and the second's over the third's.
constexpr std::size_t kStreamBytes = 1024;

// Carrying a raw register over kStreamBytes zero bytes is linear in its bits: one table per
// nibble of it.
using CarryTables = std::array<std::array<std::uint32_t, 16>, 8>;
constexpr CarryTables makeCarryTables() {
  // The register's bit i is x^(31-i): carried on, x^(31-i) * x^(8 * kStreamBytes).
  std::array<std::uint32_t, 32> bit{};
  std::uint32_t c = xPowMod(8 * kStreamBytes);
  for (int i = 31; i >= 0; --i) {
    bit[static_cast<std::size_t>(i)] = c;
    c = (c & 1U) != 0 ? (c >> 1) ^ kPolynomial : c >> 1;
  }
  CarryTables tables{};
  for (std::size_t nibble = 0; nibble < 8; ++nibble) {
    for (std::size_t v = 0; v < 16; ++v) {
      std::uint32_t t = 0;
      for (std::size_t j = 0; j < 4; ++j) {
        if (((v >> j) & 1U) != 0) {
          t ^= bit[nibble * 4 + j];
        }
      }
      tables[nibble][v] = t;
    }
  }
  return tables;
}
constexpr CarryTables kCarry = makeCarryTables();

std::uint32_t carryOverStream(std::uint32_t c) {
  std::uint32_t r = 0;
  for (std::size_t nibble = 0; nibble < 8; ++nibble) {
    r ^= kCarry[nibble][(c >> (4 * nibble)) & 0xFU];
  }
  return r;
}

std::uint64_t load64(const unsigned char* at) {
  std::uint64_t v = 0;
  std::memcpy(&v, at, sizeof v);
  return v;
}

#define KOVREL_ARM_CRC_TARGET __attribute__((target("+crc")))

KOVREL_ARM_CRC_TARGET std::uint32_t armCrc32(std::uint32_t crc, const unsigned char* data,
                                             std::size_t size) {
  std::uint32_t c = ~crc;
  for (; size >= 3 * kStreamBytes; data += 3 * kStreamBytes, size -= 3 * kStreamBytes) {
    std::uint32_t second = 0;
    std::uint32_t third = 0;
    for (std::size_t i = 0; i < kStreamBytes; i += 8) {
      c = __crc32d(c, load64(data + i));
      second = __crc32d(second, load64(data + kStreamBytes + i));
      third = __crc32d(third, load64(data + 2 * kStreamBytes + i));
    }
    c = carryOverStream(carryOverStream(c) ^ second) ^ third;
  }
  for (; size >= 8; data += 8, size -= 8) {
    c = __crc32d(c, load64(data));
  }
  for (; size > 0; ++data, --size) {
    c = __crc32b(c, *data);
  }
  return ~c;
}

bool hasArmCrc() {
#ifdef __ARM_FEATURE_CRC32
  return true;  // the build's own target has them
#else
  return platform::hasArmCrc32().value_or(false);
#endif
}

#endif  // KOVREL_CRC32_ARM

std::vector<Crc32Way> findWays() {
  std::vector<Crc32Way> ways{{"zlib", zlibCrc32, true}};
#ifdef KOVREL_CRC32_CLMUL
  ways.push_back({"pclmulqdq", clmulCrc32, hasClmul()});
#endif
#ifdef KOVREL_CRC32_ARM
  ways.push_back({"arm-crc32", armCrc32, hasArmCrc()});
#endif
  return ways;
}

}  // namespace

const std::vector<Crc32Way>& crc32Ways() {
  static const std::vector<Crc32Way> kWays = findWays();
  return kWays;
}

std::uint32_t fastCrc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  static const Crc32Function kFastest = [] {
    const std::vector<Crc32Way>& ways = crc32Ways();
    return std::find_if(ways.rbegin(), ways.rend(), [](const Crc32Way& w) { return w.available; })
        ->function;
  }();
  return kFastest(crc, data, size);
}

}  // namespace kovrel
