// The deflater against zlib, natively: its pieces joined in any order inflate to their bytes,
// it compresses as zlib's level 6 does, and its CRC-32 arithmetic agrees with zlib's.
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "executable_like.h"
#include "image/deflater.h"
#include "memory_streams.h"
#include "rom/archive/zlibcodec.h"
#include "zlib_support.h"

namespace kovrel {
namespace {

using testing::Bytes;
using testing::ExecutableLike;
using testing::inflateRaw;
using testing::MemorySink;
using testing::pattern;
using testing::zlibCrc;
using testing::zlibRepeated;

// Noise from a fixed seed, the same on every run.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed) {}
  // The high bits: the low ones of this generator repeat soon.
  std::uint32_t next() {
    // The unsigned product and sum wrap at 32 bits, which serves as the generator's modulus and is
    // well defined.
    state_ = state_ * 1664525U + 1013904223U;
    // One draw spans 0 to 65535, so a caller that needs a wider range has to join two.
    return state_ >> 16;
  }

 private:
  std::uint32_t state_;
};

// Keeps the low eight bits of each draw. The same size and seed give the same bytes, so a failure
// can be repeated.
Bytes randomBytes(std::size_t size, std::uint32_t seed) {
  Noise noise(seed);
  Bytes bytes(size);
  for (unsigned char& b : bytes) {
    b = static_cast<unsigned char>(noise.next());
  }
  return bytes;
}

// Draws from a small vocabulary, so matches turn up at irregular distances. The last word is cut
// to reach the exact size, and with the seed fixed a shorter text is the beginning of a longer
// one.
Bytes textLike(std::size_t size) {
  static const std::string kWords[] = {"the ",     "image ", "of ",  "a ",       "ROM ", "is ",
                                       "written ", "into ",  "its ", "member\n", "and ", "then "};
  Noise noise(3);
  std::string text;
  while (text.size() < size) {
    text += kWords[noise.next() % std::size(kWords)];
  }
  text.resize(size);
  return Bytes(text.begin(), text.end());
}

Bytes repeated(const Bytes& unit, std::size_t times) {
  Bytes bytes;
  for (std::size_t i = 0; i < times; ++i) {
    bytes.insert(bytes.end(), unit.begin(), unit.end());
  }
  return bytes;
}

// Pieces leave the deflate stream open. The final block goes on once, after the last of them, or
// the inflater would never reach the stream's end.
Bytes stream(const Bytes& pieces) {
  Bytes bytes = pieces;
  bytes.insert(bytes.end(), kFinalBlock.begin(), kFinalBlock.end());
  return bytes;
}

// A piece and the bytes it stands for.
struct Piece {
  const char* what;
  Bytes deflated;
  Bytes plain;
};

// The block is written through a sink to get its bytes in one buffer, while the expected bytes are
// built from the value and length alone.
Piece runPiece(const char* what, unsigned char value, std::size_t length) {
  MemorySink out;
  EXPECT_TRUE(runBlock(value, length).writeTo(out).ok());
  return {what, out.data, Bytes(length, value)};
}

Piece storedPiece(const char* what, Bytes plain) {
  Bytes deflated;
  appendStored(deflated, plain.data(), plain.size());
  return {what, deflated, std::move(plain)};
}

Piece deflatedPiece(const char* what, Bytes plain) {
  // Braced initialisers are evaluated left to right, so compress() has read plain before it is
  // moved from. Swapping the members of Piece would break this.
  return {what, compress(plain.data(), plain.size()), std::move(plain)};
}

TEST(DeflatePieces, JoinInAnyOrder) {
  const Piece pieces[] = {
      deflatedPiece("executable-like", ExecutableLike::make(40000, 2)),
      storedPiece("stored past one block", randomBytes(70000, 1)),
      runPiece("a fill", 0xFF, 100000),
      runPiece("a run of 260", 0x00, 260),
      deflatedPiece("a repeat", repeated(textLike(300), 40)),
      deflatedPiece("nothing", {}),
  };
  std::vector<std::size_t> order(std::size(pieces));
  // Starting from sorted order lets next_permutation visit each arrangement: six pieces give 720.
  // The do-while covers the sorted one too.
  std::iota(order.begin(), order.end(), 0);
  do {
    Bytes joined;
    Bytes plain;
    std::string names;
    for (const std::size_t i : order) {
      // Pieces are joined as whole bytes with nothing adjusted between them. Each must therefore
      // end on a byte boundary and refer back to no data before its own start, or some order would
      // inflate wrongly.
      joined.insert(joined.end(), pieces[i].deflated.begin(), pieces[i].deflated.end());
      plain.insert(plain.end(), pieces[i].plain.begin(), pieces[i].plain.end());
      names += std::string(pieces[i].what) + ", ";
    }
    ASSERT_EQ(inflateRaw(stream(joined)), plain) << names;
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(Deflate, GivesBackAnyBytes) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes alternating(100000);
  for (std::size_t i = 0; i < alternating.size(); ++i) {
    alternating[i] = static_cast<unsigned char>(i % 2 == 0 ? 0x55 : 0xAA);
  }
  // The inputs sit at the edges of the format: fewer bytes than the shortest match of three, data
  // that hardly shrinks, and a 40000-byte unit whose copies lie beyond deflate's 32768-byte
  // window.
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0x5A}},
      {"three bytes", {1, 2, 3}},
      {"random", randomBytes(200000, 4)},
      {"text", textLike(150000)},
      {"a run", Bytes(1 << 20, 7)},
      {"a long repeat", repeated(randomBytes(1000, 5), 300)},
      {"a repeat farther than the window", repeated(randomBytes(40000, 6), 3)},
      {"two bytes alternating", alternating},
      {"a pattern", pattern(300000, 8)},
      {"executable-like", ExecutableLike::make(1 << 20, 3)},
  };
  ZlibCodec codec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The piece also carries the size and CRC-32 of its plain bytes. The last check allows five
    // bytes for each full 65535 and for two blocks more: 200000 random bytes may take 200025.
    const DeflatedPiece piece = deflate(c.bytes.data(), c.bytes.size(), codec);
    EXPECT_EQ(inflateRaw(stream(piece.bytes)), c.bytes);
    EXPECT_EQ(piece.size, c.bytes.size());
    EXPECT_EQ(piece.crc, zlibCrc(c.bytes));
    // Each block takes the shortest of its forms: never much past the bytes stored.
    EXPECT_LE(piece.bytes.size(), c.bytes.size() + 5 * (c.bytes.size() / 65535 + 2));
  }
}

// On 2 MiB of executable-like data zlib's level 6 keeps 54.5 % and the deflater 54.3 % (see
// CONTRIBUTING); the bound leaves room for tuning, not for a worse match finder.
TEST(Deflate, CompressesAsZlibDoes) {
  const Bytes data = ExecutableLike::make(2 << 20);
  // zlibSize goes in as the buffer's capacity and comes back as the compressed length.
  // compressBound covers the worst case, so compress2 cannot run out of room.
  uLongf zlibSize = compressBound(static_cast<uLong>(data.size()));
  Bytes zlibOut(zlibSize);
  ASSERT_EQ(compress2(zlibOut.data(), &zlibSize, data.data(), static_cast<uLong>(data.size()), 6),
            Z_OK);
  const std::size_t ours = compress(data.data(), data.size()).size();
  // At the 54.5 % quoted above, the limit lies near 62.7 % of the input.
  EXPECT_LT(static_cast<double>(ours), 1.15 * static_cast<double>(zlibSize));
}

TEST(Crc32, AgreesWithZlib) {
  const Bytes data = randomBytes(std::size_t{4} << 20, 9);
  const std::uint32_t whole = zlibCrc(data);
  Noise noise(10);
  for (int i = 0; i < 20; ++i) {
    // Two 16-bit draws are joined because one could not reach past the first 64 KiB of the 4 MiB.
    // The remainder keeps split below the size, so the second part is never empty.
    const std::size_t split = (std::size_t{noise.next()} << 16 | noise.next()) % data.size();
    const auto a = static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(split)));
    const auto b = static_cast<std::uint32_t>(
        ::crc32(0, data.data() + split, static_cast<uInt>(data.size() - split)));
    // The length passed is that of the second part, since the first part's CRC has to be advanced
    // over that many bytes.
    ASSERT_EQ(crc32Combine(a, b, data.size() - split), whole) << split;
  }
  for (const std::size_t length : {std::size_t{1}, std::size_t{0x3C0000}, std::size_t{5} << 20}) {
    EXPECT_EQ(crc32Run(0xFF, length), zlibCrc(Bytes(length, 0xFF))) << length;
  }
  // Past 4 GiB, against zlib's own combination of 1 MiB's CRC-32.
  const std::uint32_t mebibyte = zlibCrc(Bytes(std::size_t{1} << 20, 0x41));
  // 5123 MiB is more than 4096 MiB, so a length held in 32 bits anywhere on the way would wrap and
  // give another CRC.
  const std::uint64_t mebibytes = 5 * 1024 + 3;
  const std::uint32_t expected = zlibRepeated(mebibyte, std::uint64_t{1} << 20, mebibytes);
  // The same bytes are described twice, as one run with its length in bytes and as 5123 repeats of
  // a 1 MiB block; both must agree.
  EXPECT_EQ(crc32Run(0x41, mebibytes << 20), expected);
  EXPECT_EQ(crc32Repeated(mebibyte, std::uint64_t{1} << 20, mebibytes), expected);
}

}  // namespace
}  // namespace kovrel
