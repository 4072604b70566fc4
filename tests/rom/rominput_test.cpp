// The ROM layer on in-memory files: copier layouts undone at every read size, plain files
// left byte for byte, and an archive's own checks. Unpacking deflate is the codec's and is
// tested end to end with the real archivers; here a codec that only stores stands in.
#include "rom/rominput.h"

#include "image/discimage.h"
#include "rom/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "memory_streams.h"
#include "storing_codec.h"

namespace kovrel {
namespace {

using testing::Bytes;
using testing::kNever;
using testing::le;
using testing::MemorySource;
using testing::pattern;
using testing::StoringCodec;

constexpr std::size_t kBlock = RomInput::kSmdBlockSize;

Bytes plainRom(std::size_t size) {
  Bytes rom = pattern(size, 3);
  const std::string field = "SEGA GENESIS    ";
  std::copy(field.begin(), field.end(), rom.begin() + RomInput::kSystemOffset);
  return rom;
}

Bytes smd(const Bytes& rom) {
  Bytes out(RomInput::kCopierHeaderSize, 0);
  out[0] = static_cast<unsigned char>(rom.size() / kBlock);
  out[1] = 0x03;
  out[8] = 0xAA;
  out[9] = 0xBB;
  for (std::size_t at = 0; at < rom.size(); at += kBlock) {
    for (std::size_t i = 1; i < kBlock; i += 2) {
      out.push_back(rom[at + i]);
    }
    for (std::size_t i = 0; i < kBlock; i += 2) {
      out.push_back(rom[at + i]);
    }
  }
  return out;
}

Bytes swapped(Bytes rom) {
  for (std::size_t i = 0; i + 1 < rom.size(); i += 2) {
    std::swap(rom[i], rom[i + 1]);
  }
  return rom;
}

Bytes withHeader(Bytes rom) {
  rom.insert(rom.begin(), RomInput::kCopierHeaderSize, 0x5A);
  return rom;
}

// A ZIP archive of one stored member.
Bytes storedZip(const std::string& name, const Bytes& data, std::uint32_t crc) {
  Bytes zip;
  le(zip, 0x04034b50, 4);
  le(zip, 20, 2);
  le(zip, 0, 2);  // flags
  le(zip, 0, 2);  // stored
  le(zip, 0, 4);  // time and date
  le(zip, crc, 4);
  le(zip, data.size(), 4);
  le(zip, data.size(), 4);
  le(zip, name.size(), 2);
  le(zip, 0, 2);
  zip.insert(zip.end(), name.begin(), name.end());
  zip.insert(zip.end(), data.begin(), data.end());
  const std::size_t directory = zip.size();
  le(zip, 0x02014b50, 4);
  le(zip, 20, 2);
  le(zip, 20, 2);
  le(zip, 0, 2);
  le(zip, 0, 2);
  le(zip, 0, 4);
  le(zip, crc, 4);
  le(zip, data.size(), 4);
  le(zip, data.size(), 4);
  le(zip, name.size(), 2);
  le(zip, 0, 2);
  le(zip, 0, 2);
  le(zip, 0, 2);
  le(zip, 0, 2);
  le(zip, 0, 4);
  le(zip, 0, 4);  // the local header's offset
  zip.insert(zip.end(), name.begin(), name.end());
  const std::size_t directorySize = zip.size() - directory;
  le(zip, 0x06054b50, 4);
  le(zip, 0, 4);
  le(zip, 1, 2);
  le(zip, 1, 2);
  le(zip, directorySize, 4);
  le(zip, directory, 4);
  le(zip, 0, 2);
  return zip;
}

// Everything the layer yields, read `maxRead` bytes at a time; `finish` is asked at the end.
struct Read {
  Bytes bytes;
  ReadResult last;
};
Read readAll(RomInput& rom) {
  Read r;
  std::array<unsigned char, 5000> block{};
  for (;;) {
    r.last = rom.read(block.data(), block.size());
    if (r.last.failed() || r.last.size == 0) {
      return r;
    }
    r.bytes.insert(r.bytes.end(), block.begin(),
                   block.begin() + static_cast<std::ptrdiff_t>(r.last.size));
  }
}

TEST(RomInput, UndoesCopierLayoutsAndLeavesEverythingElse) {
  StoringCodec codec;
  const Bytes rom = plainRom(3 * kBlock);
  const Bytes noise = pattern(3 * kBlock + 100, 8);  // no system field: copied as it is
  struct Case {
    const char* what;
    Bytes file;
    Bytes plain;
    RomInput::Layout layout;
  };
  const Case cases[] = {
      {"plain", rom, rom, RomInput::Layout::plain},
      {"not a ROM at all", noise, noise, RomInput::Layout::plain},
      {"short", Bytes(rom.begin(), rom.begin() + 200), Bytes(rom.begin(), rom.begin() + 200),
       RomInput::Layout::plain},
      {"SMD", smd(rom), rom, RomInput::Layout::smd},
      {"byte-swapped", swapped(rom), rom, RomInput::Layout::byteSwapped},
      {"copier header", withHeader(rom), rom, RomInput::Layout::copierHeader},
  };
  for (const Case& c : cases) {
    for (const bool seekable : {false, true}) {
      for (const std::size_t maxRead : {std::size_t{1}, std::size_t{777}, kNever}) {
        SCOPED_TRACE(std::string(c.what) + (seekable ? ", a file" : ", a pipe") + ", reads of " +
                     std::to_string(maxRead));
        MemorySource file(c.file, maxRead, kNever, seekable);
        RomInput input(file, codec);
        ASSERT_TRUE(input.open().none());
        EXPECT_EQ(input.layout(), c.layout);
        EXPECT_EQ(input.container(), RomInput::Container::none);
        const Read r = readAll(input);
        EXPECT_FALSE(r.last.failed());
        EXPECT_TRUE(r.bytes == c.plain);
        EXPECT_EQ(input.plainSize(), c.plain.size());
      }
    }
  }
}

TEST(RomInput, SmdDumpCutInsideABlock) {
  StoringCodec codec;
  Bytes dump = smd(plainRom(2 * kBlock));
  dump.resize(dump.size() - 10);
  {
    SCOPED_TRACE("a file: refused before anything is read");
    MemorySource file(dump, kNever, kNever, true);
    RomInput input(file, codec);
    const RomInput::Refusal refusal = input.open();
    EXPECT_EQ(refusal.kind, RomInput::Refusal::Kind::damaged);
    EXPECT_EQ(refusal.damage, Damage::cutBlock);
  }
  {
    SCOPED_TRACE("a pipe: found at the end");
    MemorySource file(dump);
    RomInput input(file, codec);
    ASSERT_TRUE(input.open().none());
    const Read r = readAll(input);
    EXPECT_EQ(r.last.damage, Damage::cutBlock);
    EXPECT_EQ(r.bytes.size(), kBlock);
  }
}

// A ROM in no archive, read whole out of a pipe to fix its checksum, is too large as it is, not
// for what it unpacks to.
TEST(RomInput, PlainRomOverTheLimitIsNotSaidUnpacked) {
  StoringCodec codec;
  MemorySource pipe(plainRom(static_cast<std::size_t>(RomInput::kMaxSize) + 2));
  RomInput input(pipe, codec);
  input.setFixChecksum(true);
  const RomInput::Refusal refusal = input.open();
  EXPECT_EQ(refusal.kind, RomInput::Refusal::Kind::damaged);
  EXPECT_EQ(refusal.damage, Damage::plainTooLarge);
}

// A member in a file is checked whole before anything is read from it: damage is refused
// at once, and what is then read is the member from its start.
TEST(RomInput, ZipMemberIsCheckedBeforeItIsRead) {
  StoringCodec codec;
  const Bytes rom = plainRom(5 * kBlock);
  const std::uint32_t crc = codec.crc32(0, rom.data(), rom.size());
  struct Case {
    const char* what;
    Bytes zip;
    bool seekable;
    RomInput::Refusal::Kind refusal;
    Damage damage;
  };
  Bytes cut = storedZip("game.md", rom, crc);
  cut.resize(cut.size() - 30);
  const Case cases[] = {
      {"whole", storedZip("game.md", rom, crc), true, RomInput::Refusal::Kind::none, Damage::none},
      {"a wrong CRC-32", storedZip("game.md", rom, crc ^ 1), true, RomInput::Refusal::Kind::damaged,
       Damage::checksum},
      {"through a pipe", storedZip("game.md", rom, crc), false,
       RomInput::Refusal::Kind::zipThroughPipe, Damage::none},
      {"cut short", cut, true, RomInput::Refusal::Kind::damaged, Damage::none},
      {"only a text", storedZip("readme.txt", rom, crc), true, RomInput::Refusal::Kind::noRom,
       Damage::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource file(c.zip, 777, kNever, c.seekable);
    RomInput input(file, codec);
    const RomInput::Refusal refusal = input.open();
    EXPECT_EQ(refusal.kind, c.refusal);
    EXPECT_EQ(refusal.damage, c.damage);
    if (!refusal.none()) {
      continue;
    }
    EXPECT_EQ(input.container(), RomInput::Container::zip);
    EXPECT_EQ(input.memberName(), "game.md");
    EXPECT_EQ(input.plainSize(), rom.size());
    // The ROM area takes fewer bytes than the member has: the rest is read for the check.
    std::array<unsigned char, 1000> some{};
    ASSERT_EQ(input.read(some.data(), some.size()).size, some.size());
    EXPECT_TRUE(std::equal(some.begin(), some.end(), rom.begin()));
    const ReadResult rest = input.finish(some.size());
    EXPECT_FALSE(rest.failed());
    EXPECT_GT(rest.size, 0U);
  }
}

// What comes out of an archive is told by its first bytes as a file is, and an archive of any
// kind among them is never unpacked again, for a ROM or a patch; bytes that only come near an
// archive's, or a copier header, are a ROM as they would be on disk.
TEST(RomInput, WhatAnArchiveHoldsIsToldAsAFileIs) {
  using Kind = RomInput::Refusal::Kind;
  StoringCodec codec;
  const auto bytes = [](std::string_view magic) {
    Bytes b(magic.begin(), magic.end());
    const Bytes rest = pattern(2000, 5);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  };
  const auto zipped = [&codec](const Bytes& member) {
    return storedZip("inner", member, codec.crc32(0, member.data(), member.size()));
  };
  using namespace std::string_view_literals;
  struct Magic {
    const char* what;
    std::string_view magic;
    bool unpacked;  // a kind the layer unpacks at the top
  };
  const Magic magics[] = {
      {"a ZIP archive", "PK\x03\x04"sv, true},
      {"a ZIP archive", "PK\x05\x06"sv, true},
      {"a 7-Zip archive", "7z\xBC\xAF\x27\x1C"sv, true},
      {"a gzip file", "\x1F\x8B"sv, true},
      {"a RAR archive", "Rar!\x1A\x07"sv, false},
      {"an xz file",
       "\xFD"
       "7zXZ\0"sv,
       false},
      {"a Zstandard file", "\x28\xB5\x2F\xFD"sv, false},
      {"an LZ4 file", "\x04\x22\x4D\x18"sv, false},
      {"a bzip2 file", "BZh91AY&SY"sv, false},
  };
  for (const Magic& m : magics) {
    SCOPED_TRACE(m.what);
    for (const RomInput::Role role : {RomInput::Role::rom, RomInput::Role::patch}) {
      MemorySource file(zipped(bytes(m.magic)), 777, kNever, true);
      RomInput input(file, codec, role);
      const RomInput::Refusal refusal = input.open();
      EXPECT_EQ(refusal.kind, Kind::nested);
      EXPECT_EQ(refusal.detail, "inner");
      EXPECT_EQ(refusal.method, m.what);
    }
    if (!m.unpacked) {
      MemorySource file(bytes(m.magic), 777, kNever, true);
      RomInput input(file, codec);
      const RomInput::Refusal refusal = input.open();
      EXPECT_EQ(refusal.kind, Kind::otherArchive);
      EXPECT_EQ(refusal.detail, m.what);
    }
  }
  const Bytes rom = plainRom(3 * kBlock);
  const std::pair<Bytes, Bytes> notArchives[] = {
      {bytes("BZh9"sv), bytes("BZh9"sv)},
      {bytes("PK\x01\x02"sv), bytes("PK\x01\x02"sv)},
      {bytes("\x1F\x8C"sv), bytes("\x1F\x8C"sv)},
      {bytes("7z\xBC\xAF"sv), bytes("7z\xBC\xAF"sv)},
      {withHeader(rom), rom},
  };
  for (const auto& [member, plain] : notArchives) {
    MemorySource file(zipped(member), 777, kNever, true);
    RomInput input(file, codec);
    ASSERT_TRUE(input.open().none());
    const Read r = readAll(input);
    EXPECT_FALSE(r.last.failed());
    EXPECT_TRUE(r.bytes == plain);
  }
}

}  // namespace
}  // namespace kovrel

namespace kovrel {
namespace {

// The head a disc image is named by is the plain ROM's, whatever layout the file has; the
// title is the overseas one, else the domestic one, where all of its field is printable.
TEST(RomInput, PlainHeadAndTitleBeforeAnyRead) {
  auto titled = [](const std::string& domestic, const std::string& overseas) {
    Bytes rom = plainRom(4 * kBlock);
    std::fill_n(rom.begin() + 0x120, 2 * 48, ' ');
    std::copy(domestic.begin(), domestic.end(), rom.begin() + 0x120);
    std::copy(overseas.begin(), overseas.end(), rom.begin() + 0x150);
    return rom;
  };
  const struct {
    const char* what;
    Bytes rom;
    std::string title;
  } cases[] = {
      {"overseas", titled("DOMESTIC", "SONIC THE      HEDGEHOG  "), "SONIC THE HEDGEHOG"},
      {"domestic when overseas is blank", titled("  KOVREL GAME", ""), "KOVREL GAME"},
      {"a field with a byte that is not printable is passed over",
       titled("KOVREL GAME", "SONIC\x01"), "KOVREL GAME"},
      {"none when neither is printable", titled("\x83\x5C\x83\x8B", "\x81\x40"), ""},
      {"none without a header", pattern(4 * kBlock, 9), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes head(c.rom.begin(), c.rom.begin() + DiscImage::kIdentifiedSize);
    // Only a ROM with a header is told in a copier's layout.
    const std::vector<Bytes> files =
        c.title.empty() ? std::vector<Bytes>{c.rom}
                        : std::vector<Bytes>{c.rom, smd(c.rom), swapped(c.rom), withHeader(c.rom)};
    for (const Bytes& file : files) {
      for (const bool seekable : {false, true}) {
        MemorySource source(file, kNever, kNever, seekable);
        StoringCodec codec;
        RomInput rom(source, codec);
        ASSERT_TRUE(rom.open().none());
        EXPECT_EQ(rom.title(), c.title);
        EXPECT_TRUE(rom.plainHead(DiscImage::kIdentifiedSize) == head);
        const DiscImage::Identity identity = DiscImage::identify(rom, "Some Game", Region::europe);
        EXPECT_EQ(identity.name, c.title.empty() ? "Some Game" : c.title);
        EXPECT_EQ(identity.id[0], 'K');
        EXPECT_EQ(identity.id[3], 'P');
      }
    }
  }
}

// A regular file the layer maps, as the system would: the test then writes to the mapping's
// bytes where no patch wrote, as another program writing the file would reach them.
class MappedFile : public MemorySource {
 public:
  explicit MappedFile(Bytes data)
      : MemorySource(data, kNever, kNever, true), data_(std::move(data)) {}
  std::unique_ptr<Mapping> mapPrivately(std::uint64_t bound) override {
    if (data_.empty() || data_.size() > bound) {
      return nullptr;
    }
    auto mapping = std::make_unique<Held>(data_);
    held_ = mapping.get();
    return mapping;
  }
  unsigned char* mapped() { return held_ == nullptr ? nullptr : held_->data(); }
  // Whether the layer took a mapping, which it may since have let go (mapped() is then gone).
  bool wasMapped() const { return held_ != nullptr; }
  // Another program writes the file: the byte at `at` changes, and so do its times.
  void writeByOther(std::size_t at) {
    held_->data()[at] ^= 0x5A;
    held_->written = true;
  }

 private:
  class Held : public Mapping {
   public:
    explicit Held(Bytes bytes) : bytes_(std::move(bytes)) {}
    unsigned char* data() override { return bytes_.data(); }
    std::size_t size() const override { return bytes_.size(); }
    bool unchanged() const override { return !written; }
    bool written = false;

   private:
    Bytes bytes_;
  };
  Bytes data_;
  Held* held_ = nullptr;
};

// A patched ROM handed out of a mapping asks the file at its end whether another program wrote
// it meanwhile: a write fails it, whether the ROM is read to its end or only in part and then
// finished, copied or handed out in place, and also when it comes after a part was handed out
// in place, while the caller still writes it from there; no write leaves the ROM as patched.
TEST(RomInput, MappedRomChangedWhileReadFailsAtItsEnd) {
  const Bytes rom = plainRom(2 * kBlock);
  Bytes ips = {'P', 'A', 'T', 'C', 'H', 0x00, 0x03, 0x00, 0x00, 0x02, 'A', 'B', 'E', 'O', 'F'};
  Bytes patched = rom;
  patched[0x300] = 'A';
  patched[0x301] = 'B';
  constexpr std::size_t kPiece = 4096;
  struct Case {
    const char* what;
    std::optional<std::size_t> changedAt;  // a byte no patch wrote
    bool whole;                            // read to its end, else one piece and finish()
    bool afterFirst = false;               // changed once the first piece is handed out
  };
  for (const bool inPlace : {false, true}) {
    for (const Case& c :
         {Case{"unchanged", std::nullopt, true}, Case{"unchanged, in part", std::nullopt, false},
          Case{"changed", kBlock + 7, true}, Case{"changed, read in part", 5, false},
          Case{"changed while held", 7, true, true},
          Case{"changed while held, in part", 7, false, true}}) {
      if (c.afterFirst && !inPlace) {
        continue;  // a copy is the caller's own
      }
      SCOPED_TRACE(std::string(c.what) + (inPlace ? ", in place" : ", copied"));
      StoringCodec codec;
      MappedFile file(rom);
      MemorySource patch(ips);
      RomInput input(file, codec);
      input.addPatch(patch, "hack.ips");
      ASSERT_TRUE(input.open().none());
      ASSERT_NE(file.mapped(), nullptr);
      const auto change = [&file, &c]() { file.writeByOther(*c.changedAt); };
      Bytes handed;
      std::array<unsigned char, kPiece> block{};
      const auto next = [&input, &handed, &block, inPlace]() {
        const unsigned char* from = block.data();
        ReadResult got;
        if (inPlace) {
          const std::optional<Source::View> held = input.view(block.size());
          if (!held) {
            return ReadResult{0, ENOTSUP};
          }
          from = held->data;
          got = held->got;
        } else {
          got = input.read(block.data(), block.size());
        }
        if (!got.failed()) {
          handed.insert(handed.end(), from, from + got.size);
        }
        return got;
      };
      if (c.changedAt && !c.afterFirst) {
        change();
      }
      ReadResult last = next();
      ASSERT_FALSE(last.failed());
      if (c.changedAt && c.afterFirst) {
        change();
      }
      if (c.whole) {
        while (!last.failed() && last.size > 0) {
          last = next();
        }
        if (!c.changedAt) {
          EXPECT_EQ(handed, patched);
        }
      } else {
        last = input.finish(kPiece);
      }
      EXPECT_EQ(last.damage, c.changedAt ? Damage::changed : Damage::none);
    }
  }
}

// An IPS patch names no ROM, so a mapped ROM's CRC-32 is not taken before it: both CRC-32s
// come from the patched ROM's, as it is handed out or, asked for before, by a pass; and where
// the records grow or cut the ROM, or are too many to carry, from a pass made before then.
// Records front to back are kept beside the mapping and laid over what is handed out; the
// first that is not writes them into it.
TEST(RomInput, IpsCrcsFoundFromThePatchedRom) {
  struct Record {
    std::uint32_t at;
    Bytes bytes;  // one byte and a count of 0: RLE of that many
    std::uint16_t count = 0;
  };
  const auto ips = [](const std::vector<Record>& records, std::optional<std::uint32_t> cut) {
    Bytes patch = {'P', 'A', 'T', 'C', 'H'};
    const auto be = [&patch](std::uint32_t v, int n) {
      for (int i = n - 1; i >= 0; --i) {
        patch.push_back(static_cast<unsigned char>(v >> (8 * i)));
      }
    };
    for (const Record& r : records) {
      be(r.at, 3);
      if (r.count > 0) {
        be(0, 2);
        be(r.count, 2);
      } else {
        be(static_cast<std::uint32_t>(r.bytes.size()), 2);
      }
      patch.insert(patch.end(), r.bytes.begin(), r.bytes.end());
    }
    patch.insert(patch.end(), {'E', 'O', 'F'});
    if (cut) {
      be(*cut, 3);
    }
    return patch;
  };
  const Bytes rom = plainRom(2 * kBlock);
  const std::uint32_t size = static_cast<std::uint32_t>(rom.size());
  std::vector<Record> many;
  for (std::uint32_t i = 0; i < 300; ++i) {
    many.push_back({i * 97 % size, {static_cast<unsigned char>(i)}});
  }
  struct Case {
    const char* what;
    std::vector<Record> records;
    std::optional<std::uint32_t> cut;
  };
  for (const Case& c :
       {Case{"out of order, overlapping, RLE",
             {{0x5000, {1, 2, 3, 4}},
              {0x300, {'A', 'B'}},
              {0x5002, {9, 9, 9}},
              {0x4000, {0xEE}, 700}},
             std::nullopt},
        Case{"front to back, kept beside the ROM",
             {{0x300, {'A', 'B'}}, {0x1FFE, {0xEE}, 5000}, {size - 2, {5, 6}}},
             std::nullopt},
        Case{"grown past the end", {{0x300, {'A'}}, {size + 10, {7, 8}}}, std::nullopt},
        Case{"cut", {{0x300, {'A'}}}, size - 100}, Case{"too many to carry", many, std::nullopt}}) {
    Bytes patched = rom;
    for (const Record& r : c.records) {
      const std::size_t n = r.count > 0 ? r.count : r.bytes.size();
      patched.resize(std::max<std::size_t>(patched.size(), r.at + n));
      for (std::size_t i = 0; i < n; ++i) {
        patched[r.at + i] = r.bytes[r.count > 0 ? 0 : i];
      }
    }
    if (c.cut) {
      patched.resize(*c.cut);
    }
    const Bytes patch = ips(c.records, c.cut);
    for (const bool askedFirst : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (askedFirst ? ", asked first" : ", handed out first"));
      StoringCodec codec;
      MappedFile file(rom);
      MemorySource patchFile(patch);
      RomInput input(file, codec);
      input.addPatch(patchFile, "hack.ips");
      ASSERT_TRUE(input.open().none());
      ASSERT_TRUE(file.wasMapped());
      std::uint32_t base = 0;
      std::uint32_t made = 0;
      if (askedFirst) {
        base = input.applied().at(0).baseCrc;
        made = input.applied().at(0).patchedCrc;
      }
      Bytes handed;
      for (;;) {
        const std::optional<Source::View> held = input.view(4096);
        ASSERT_TRUE(held && !held->got.failed());
        if (held->got.size == 0) {
          break;
        }
        handed.insert(handed.end(), held->data, held->data + held->got.size);
      }
      EXPECT_EQ(handed, patched);
      if (!askedFirst) {
        base = input.applied().at(0).baseCrc;
        made = input.applied().at(0).patchedCrc;
      }
      EXPECT_EQ(base, crc32Of(0, rom.data(), rom.size()));
      EXPECT_EQ(made, crc32Of(0, patched.data(), patched.size()));
    }
  }
}

TEST(DiscImage, NamesRegionsAndLimits) {
  for (const auto& [name, disc] : std::vector<std::pair<std::string, bool>>{{"game.iso", true},
                                                                            {"GAME.GCM", true},
                                                                            {"a.Iso", true},
                                                                            {".iso", true},
                                                                            {"game.dol", false},
                                                                            {"iso", false},
                                                                            {"game.iso.dol", false},
                                                                            {"gameiso", false}}) {
    EXPECT_EQ(namesDiscImage(name), disc) << name;
  }
  EXPECT_EQ(regionNamed("usa"), Region::usa);
  EXPECT_EQ(regionNamed("europe"), Region::europe);
  EXPECT_EQ(regionNamed("japan"), Region::japan);
  // The title and tags of a file name as collections give them; any other form gives none.
  const std::vector<std::pair<std::string, std::vector<std::string>>> named = {
      {"Sonic The Hedgehog (USA, Europe)", {"Sonic The Hedgehog", "USA, Europe"}},
      {"Gunstar Heroes (Japan) (Rev 1)", {"Gunstar Heroes", "Japan", "Rev 1"}},
      {"Streets of Rage (U) [!]", {"Streets of Rage", "U"}},
      {"Plain Name", {}},
      {"Flags Only [!]", {}},
      {"(USA)", {}},
      {"Trailing (USA)x", {}},
      {"Unclosed (USA", {}},
  };
  for (const auto& [stem, parts] : named) {
    SCOPED_TRACE(stem);
    const auto found = DiscImage::collectionName(stem);
    ASSERT_EQ(found.has_value(), !parts.empty());
    if (found) {
      std::vector<std::string> got = {found->title};
      got.insert(got.end(), found->tags.begin(), found->tags.end());
      EXPECT_EQ(got, parts);
    }
  }
  // As players write them, in any case; a near miss is none.
  for (const auto& [name, region] :
       std::vector<std::pair<std::string, Region>>{{"Japan", Region::japan},
                                                   {"US", Region::usa},
                                                   {"ntsc-u", Region::usa},
                                                   {"EU", Region::europe},
                                                   {"Pal", Region::europe},
                                                   {"jp", Region::japan},
                                                   {"NTSC-J", Region::japan}}) {
    EXPECT_EQ(regionNamed(name), region) << name;
  }
  for (const char* name : {"japa", "", "ntsc", "ntsc-e", "ntscu", "pal-", "e"}) {
    EXPECT_FALSE(regionNamed(name)) << name;
  }
  // A DOL the disc's 32-bit offsets cannot reach is refused before a byte is written.
  testing::MemorySink sink;
  DiscImage image(sink, DiscImage::Identity{});
  EXPECT_EQ(image.writeFront(DiscImage::kMaxSize).status, Status::writeError);
  EXPECT_TRUE(sink.data.empty());
  EXPECT_TRUE(image.writeFront(0x400010).ok());
  EXPECT_EQ(sink.data.size(), DiscImage::dolOffset());
}

}  // namespace
}  // namespace kovrel
