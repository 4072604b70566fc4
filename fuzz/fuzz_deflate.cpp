// Drives a ZIP member with fuzzed steps (bytes written, blocks written many times over, runs,
// pieces deflated apart) and checks it against zlib: the member's deflate stream inflates to
// exactly the bytes written, and its CRC-32 and sizes are zlib's count of them.
//
// Input: steps of [kind] [size, 2 bytes, least significant first] [bytes]. Kind bits 0-1: 0
// writes the bytes; 1 writes them as one block (bits 2-7) + 1 times; 2 deflates them, again
// bits 2-7 + 1 times, each copy's bytes plus its number, and puts the piece in; 3 is a run of
// the next byte's value, size << (bits 2-5) bytes long. What a member holds is bounded by
// kBudget, and what is deflated by kDeflateBudget (enough for several blocks), which keeps runs
// fast.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "image/deflater.h"
#include "image/zipwriter.h"
#include "image/zlib_support.h"
#include "rom/archive/zlibcodec.h"
#include "rom/bigendian.h"

namespace {

using kovrel::testing::Bytes;

constexpr std::uint64_t kBudget = std::uint64_t{1} << 20;
constexpr std::uint64_t kDeflateBudget = std::uint64_t{32} << 10;
constexpr std::size_t kLocalHeader = 30 + 1;  // the name is one byte
constexpr std::size_t kDescriptor = 16;
constexpr std::size_t kTrailer = 46 + 1 + 22;  // central header and name, end record

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

class MemoryZip : public kovrel::ZipSink {
 public:
  kovrel::Result write(const unsigned char* src, std::size_t size) override {
    bytes.insert(bytes.end(), src, src + size);
    return {};
  }
  Bytes bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kovrel::ZlibCodec codec;
  MemoryZip out;
  out.bytes.reserve(kBudget + kBudget / 8);
  std::deque<kovrel::DeflatedPiece> pieces;
  kovrel::ZipWriter zip(out, codec);
  check(zip.beginMember("f", kovrel::DosTime{}, 0).ok());
  kovrel::ZipWriter::Member& member = zip.member();
  Bytes expected;
  expected.reserve(kBudget);
  std::uint64_t deflated = 0;
  for (std::size_t at = 0; at + 3 <= size;) {
    const unsigned kind = data[at] & 3U;
    const unsigned times = (data[at] >> 2) + 1U;
    const auto length = static_cast<std::size_t>(kovrel::readLe(&data[at + 1], 2));
    at += 3;
    const std::size_t taken = std::min(length, size - at);
    const Bytes bytes(data + at, data + at + taken);
    at += taken;
    // Bytes written as they are count too, but are not held back.
    const std::uint64_t left = kBudget - std::min<std::uint64_t>(kBudget, expected.size());
    if (kind == 0) {
      check(member.write(bytes.data(), bytes.size()).ok());
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    } else if (kind == 1 && !bytes.empty()) {
      const std::uint64_t count = std::min<std::uint64_t>(times, left / bytes.size());
      check(member.writeRepeated(bytes.data(), bytes.size(), count).ok());
      for (std::uint64_t i = 0; i < count; ++i) {
        expected.insert(expected.end(), bytes.begin(), bytes.end());
      }
    } else if (kind == 2) {
      Bytes plain;
      const std::uint64_t room = std::min(left, kDeflateBudget - deflated);
      for (unsigned copy = 0; copy < times && plain.size() + bytes.size() <= room; ++copy) {
        for (const unsigned char b : bytes) {
          plain.push_back(static_cast<unsigned char>(b + copy));
        }
      }
      deflated += plain.size();
      pieces.push_back(kovrel::deflate(plain.data(), plain.size(), codec));
      check(member.writePiece(pieces.back()).ok());
      expected.insert(expected.end(), plain.begin(), plain.end());
    } else if (kind == 3 && !bytes.empty()) {
      const std::uint64_t run =
          std::min<std::uint64_t>(std::uint64_t{length} << ((times - 1) & 15U), left);
      check(member.writeRepeated(bytes.data(), 1, run).ok());
      expected.insert(expected.end(), static_cast<std::size_t>(run), bytes[0]);
      at -= taken - 1;  // the run took one byte
    }
  }
  check(zip.endMember().ok());
  check(zip.finish().ok());

  const Bytes& archive = out.bytes;
  check(archive.size() >= kLocalHeader + kDescriptor + kTrailer);
  const std::size_t packedSize = archive.size() - kLocalHeader - kDescriptor - kTrailer;
  check(kovrel::testing::inflateRaw(&archive[kLocalHeader], packedSize) == expected);
  const unsigned char* descriptor = &archive[kLocalHeader + packedSize];
  check(kovrel::readLe(descriptor, 4) == 0x08074B50);
  check(kovrel::readLe(descriptor + 4, 4) ==
        ::crc32(0, expected.data(), static_cast<uInt>(expected.size())));
  check(kovrel::readLe(descriptor + 8, 4) == packedSize);
  check(kovrel::readLe(descriptor + 12, 4) == expected.size());
  return 0;
}
