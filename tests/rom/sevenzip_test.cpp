// The 7-Zip reader on archives written here, whose headers lie in the ways a damaged or hostile
// file would: each is refused before anything is read, with memory and time bounded. The
// blocks are LZMA2 of stored chunks, which need no encoder. 7z's own archives are tested end to
// end, and the decoder against liblzma.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "memory_streams.h"
#include "rom/rominput.h"
#include "storing_codec.h"

namespace kovrel {
namespace {

using testing::Bytes;
using testing::kNever;
using testing::le;
using testing::MemorySource;
using testing::pattern;
using testing::StoringCodec;
using Kind = RomRefusal::Kind;

void number(Bytes& out, std::uint64_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<unsigned char>(value));
    return;
  }
  out.push_back(0xFF);  // eight bytes follow
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  }
}

// LZMA2 of stored chunks, then its end.
Bytes storedLzma2(const Bytes& data) {
  Bytes out;
  for (std::size_t at = 0; at < data.size(); at += 0x10000) {
    const std::size_t n = std::min<std::size_t>(0x10000, data.size() - at);
    out.push_back(at == 0 ? 0x01 : 0x02);
    out.push_back(static_cast<unsigned char>((n - 1) >> 8));
    out.push_back(static_cast<unsigned char>(n - 1));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.push_back(0x00);
  return out;
}

// One LZMA2 block holding the files, with a plain header that says what `Archive` says.
struct Archive {
  Bytes packed;
  std::vector<std::string> names = {"game.md"};
  std::vector<std::uint64_t> sizes;  // each file's; the block's size is their sum
  std::vector<std::uint32_t> crcs;
  unsigned char dictionary = 16;  // LZMA2's byte: 1 MiB
  std::uint64_t packPosition = 0;
  std::uint64_t packedSize = 0;    // 0: the packed stream's own
  std::uint64_t claimedFiles = 0;  // 0: the names'
  Bytes coder;                     // empty: LZMA2 with `dictionary`
};

Bytes write(const Archive& a, Codec& codec) {
  Bytes h = {0x01, 0x04, 0x06};  // Header, MainStreamsInfo, PackInfo
  number(h, a.packPosition);
  number(h, 1);
  h.push_back(0x09);
  number(h, a.packedSize != 0 ? a.packedSize : a.packed.size());
  h.push_back(0x00);
  // UnpackInfo: one folder of one coder, LZMA2 with its dictionary byte.
  h.insert(h.end(), {0x07, 0x0B, 0x01, 0x00, 0x01});
  const Bytes coder = a.coder.empty() ? Bytes{0x21, 0x21, 0x01, a.dictionary} : a.coder;
  h.insert(h.end(), coder.begin(), coder.end());
  h.push_back(0x0C);
  std::uint64_t total = 0;
  for (const std::uint64_t size : a.sizes) {
    total += size;
  }
  number(h, total);
  h.insert(h.end(), {0x00, 0x08, 0x0D});  // end of UnpackInfo; SubStreamsInfo
  number(h, a.sizes.size());
  h.push_back(0x09);
  for (std::size_t i = 0; i + 1 < a.sizes.size(); ++i) {
    number(h, a.sizes[i]);
  }
  h.insert(h.end(), {0x0A, 0x01});
  for (const std::uint32_t crc : a.crcs) {
    le(h, crc, 4);
  }
  h.insert(h.end(), {0x00, 0x00, 0x05});  // end of SubStreamsInfo and StreamsInfo; FilesInfo
  number(h, a.claimedFiles != 0 ? a.claimedFiles : a.names.size());
  Bytes names = {0x00};
  for (const std::string& name : a.names) {
    for (const char c : name) {
      le(names, static_cast<unsigned char>(c), 2);
    }
    le(names, 0, 2);
  }
  h.push_back(0x11);
  number(h, names.size());
  h.insert(h.end(), names.begin(), names.end());
  h.insert(h.end(), {0x00, 0x00});

  Bytes file = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};
  Bytes start;
  le(start, a.packed.size(), 8);
  le(start, h.size(), 8);
  le(start, codec.crc32(0, h.data(), h.size()), 4);
  le(file, codec.crc32(0, start.data(), start.size()), 4);
  file.insert(file.end(), start.begin(), start.end());
  file.insert(file.end(), a.packed.begin(), a.packed.end());
  file.insert(file.end(), h.begin(), h.end());
  return file;
}

// A ROM alone in an archive.
Archive romArchive(const Bytes& rom, Codec& codec) {
  Archive a;
  a.packed = storedLzma2(rom);
  a.sizes = {rom.size()};
  a.crcs = {codec.crc32(0, rom.data(), rom.size())};
  return a;
}

TEST(SevenZip, ReadsTheRomOfABlock) {
  StoringCodec codec;
  const Bytes rom = pattern(150000, 5);
  const Bytes readme = pattern(300, 9);
  Archive a;
  Bytes both = readme;
  both.insert(both.end(), rom.begin(), rom.end());
  a.packed = storedLzma2(both);
  a.names = {"readme.txt", "game.md"};
  a.sizes = {readme.size(), rom.size()};
  a.crcs = {codec.crc32(0, readme.data(), readme.size()), codec.crc32(0, rom.data(), rom.size())};
  a.dictionary = 40;  // a 4 GiB dictionary: the window is what the block unpacks to
  for (const std::size_t maxRead : {std::size_t{1}, std::size_t{7}, kNever}) {
    MemorySource file(write(a, codec), maxRead, kNever, true);
    RomInput input(file, codec);
    ASSERT_TRUE(input.open().none());
    EXPECT_EQ(input.container(), RomInput::Container::sevenZip);
    EXPECT_EQ(input.memberName(), "game.md");
    Bytes out(rom.size() + 1);
    const ReadResult got = readFully(input, out.data(), out.size());
    ASSERT_FALSE(got.failed());
    out.resize(got.size);
    EXPECT_EQ(out, rom);
  }
}

// Headers that lie and streams that do not match them: refused before any byte is handed out.
TEST(SevenZip, RefusesWhatTheHeaderCannotBack) {
  StoringCodec codec;
  const Bytes rom = pattern(70000, 2);
  struct Case {
    const char* what;
    void (*change)(Archive&);
    Kind kind;
    Damage damage;
  };
  const Case cases[] = {
      {"a billion files", [](Archive& a) { a.claimedFiles = 1000000000; }, Kind::damaged,
       Damage::none},
      {"a 4 GiB block behind a 4 GiB dictionary",
       [](Archive& a) {
         a.names = {"game.md", "big.txt"};
         a.sizes.push_back(std::uint64_t{4} << 30);
         a.crcs.push_back(0);
         a.dictionary = 40;
       },
       Kind::solidTooLarge, Damage::none},
      {"a packed size past the file's end", [](Archive& a) { a.packedSize = 1U << 20; },
       Kind::damaged, Damage::none},
      {"a pack position past the file's end", [](Archive& a) { a.packPosition = 1U << 20; },
       Kind::damaged, Damage::none},
      {"a stream that ends early", [](Archive& a) { a.sizes[0] += 1; }, Kind::damaged,
       Damage::unpack},
      {"a stream that runs past its size", [](Archive& a) { a.sizes[0] -= 1; }, Kind::damaged,
       Damage::unpack},
      {"a wrong CRC-32", [](Archive& a) { a.crcs[0] ^= 1; }, Kind::damaged, Damage::checksum},
      {"no ROM", [](Archive& a) { a.names = {"readme.txt"}; }, Kind::noRom, Damage::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive a = romArchive(rom, codec);
    c.change(a);
    MemorySource file(write(a, codec), kNever, kNever, true);
    RomInput input(file, codec);
    const RomRefusal refusal = input.open();
    EXPECT_EQ(refusal.kind, c.kind);
    EXPECT_EQ(refusal.damage, c.damage);
  }
}

// A coder the reader does not run is named: BZip2 packing the list of members itself, where
// no member is known yet, and the ARM64 filter before a member.
TEST(SevenZip, NamesTheCoderItDoesNotRun) {
  StoringCodec codec;
  const Bytes rom = pattern(1000, 3);
  Archive filtered = romArchive(rom, codec);
  filtered.coder = {0x01, 0x0A};
  MemorySource file(write(filtered, codec), kNever, kNever, true);
  RomInput input(file, codec);
  RomRefusal refusal = input.open();
  EXPECT_EQ(refusal.kind, Kind::method);
  EXPECT_EQ(refusal.method, "ARM64");
  EXPECT_EQ(refusal.detail, "game.md");

  // An encoded header: one folder of BZip2 over 16 packed bytes at the start.
  Bytes h = {0x17, 0x06, 0x00, 0x01, 0x09, 0x10, 0x00,  // PackInfo
             0x07, 0x0B, 0x01, 0x00, 0x01, 0x03, 0x04, 0x02, 0x02, 0x0C, 0x20, 0x00, 0x00};
  const Bytes packed(16, 0x42);
  Bytes packedHeader = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};
  Bytes start;
  le(start, packed.size(), 8);
  le(start, h.size(), 8);
  le(start, codec.crc32(0, h.data(), h.size()), 4);
  le(packedHeader, codec.crc32(0, start.data(), start.size()), 4);
  packedHeader.insert(packedHeader.end(), start.begin(), start.end());
  packedHeader.insert(packedHeader.end(), packed.begin(), packed.end());
  packedHeader.insert(packedHeader.end(), h.begin(), h.end());
  MemorySource headerFile(packedHeader, kNever, kNever, true);
  RomInput headerInput(headerFile, codec);
  refusal = headerInput.open();
  EXPECT_EQ(refusal.kind, Kind::headerMethod);
  EXPECT_EQ(refusal.method, "BZip2");
}

TEST(SevenZip, NeedsAFileNotAPipe) {
  StoringCodec codec;
  const Bytes rom = pattern(1000, 1);
  MemorySource pipe(write(romArchive(rom, codec), codec), 100, kNever, false);
  RomInput input(pipe, codec);
  EXPECT_EQ(input.open().kind, Kind::zipThroughPipe);
}

}  // namespace
}  // namespace kovrel
