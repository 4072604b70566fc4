// The ROM layer on a machine short of memory: every allocation of open() failed in turn, for a
// ROM held whole for --fix-checksum and for patches, each refused for want of memory with what
// it was doing, never an exception out of the layer; and a BPS patch of the ROM's size whose
// records are more than the layer holds, built beside the ROM instead.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <new>
#include <set>
#include <string>

#include "failing_new.h"
#include "memory_streams.h"
#include "rom/rominput.h"
#include "storing_codec.h"

namespace kovrel {
namespace {

using testing::Bytes;
using testing::MemorySource;
using testing::pattern;
using Kind = RomInput::Refusal::Kind;
using Task = RomInput::Refusal::Task;

// The CRC-32 by a table: the yardstick's bit by bit is too slow for 64 MiB.
class TableCodec : public testing::StoringCodec {
 public:
  TableCodec() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) {
        c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1U)));
      }
      table_[i] = c;
    }
  }
  std::uint32_t crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) override {
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
      crc = table_[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
  }

 private:
  std::array<std::uint32_t, 256> table_{};
};

// A ROM with a Mega Drive header, so that --fix-checksum mends it.
Bytes romOf(std::size_t size, unsigned seed) {
  Bytes rom = pattern(size, seed);
  const std::string system = "SEGA MEGA DRIVE ";
  std::copy(system.begin(), system.end(), rom.begin() + RomInput::kSystemOffset);
  return rom;
}

void number(Bytes& out, std::uint64_t n) {
  for (;;) {
    const auto x = static_cast<unsigned char>(n & 0x7F);
    n >>= 7;
    if (n == 0) {
      out.push_back(static_cast<unsigned char>(0x80 | x));
      return;
    }
    out.push_back(x);
    --n;
  }
}

// A BPS patch of the ROM's size: the ROM's bytes but for `bytes` at `at`, taken from the patch.
Bytes bpsPatch(Codec& codec, const Bytes& rom, std::size_t at, const Bytes& bytes, Bytes& target) {
  target = rom;
  std::copy(bytes.begin(), bytes.end(), target.begin() + static_cast<std::ptrdiff_t>(at));
  Bytes patch = {'B', 'P', 'S', '1'};
  number(patch, rom.size());
  number(patch, target.size());
  number(patch, 0);
  number(patch, (at - 1) << 2);  // action 0: the ROM's bytes where they are
  number(patch, (bytes.size() - 1) << 2 | 1);
  patch.insert(patch.end(), bytes.begin(), bytes.end());
  number(patch, (rom.size() - at - bytes.size() - 1) << 2);
  testing::le(patch, codec.crc32(0, rom.data(), rom.size()), 4);
  testing::le(patch, codec.crc32(0, target.data(), target.size()), 4);
  testing::le(patch, codec.crc32(0, patch.data(), patch.size()), 4);
  return patch;
}

Bytes readAll(RomInput& rom) {
  Bytes all;
  Bytes block(kBlockSize);
  for (;;) {
    const ReadResult got = rom.read(block.data(), block.size());
    EXPECT_FALSE(got.failed());
    if (got.failed() || got.size == 0) {
      return all;
    }
    all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got.size));
  }
}

TEST(RomInputMemory, EveryAllocationOfOpenFailsIntoARefusal) {
  TableCodec codec;
  const Bytes rom = romOf(std::size_t{1} << 18, 3);
  Bytes patched;
  const Bytes bps = bpsPatch(codec, rom, 0x400, pattern(5000, 9), patched);
  const Bytes ips = {'P',  'A',  'T', 'C', 'H', 0x00, 0x04, 0x00,
                     0x00, 0x02, 'h', 'i', 'E', 'O',  'F'};
  Bytes ipsPatched = rom;
  ipsPatched[0x400] = 'h';
  ipsPatched[0x401] = 'i';
  const struct {
    const char* name;
    const Bytes* patch;
    const Bytes* result;
    Task task;      // what the refusal says, once the ROM is taken whole
    bool seekable;  // a regular file; else a pipe
    bool fix;
  } cases[] = {
      {"--fix-checksum", nullptr, nullptr, Task::checksum, true, true},
      {"a BPS patch", &bps, &patched, Task::patch, true, false},
      {"an IPS patch to a pipe's ROM", &ips, &ipsPatched, Task::patch, false, false},
      {"a BPS patch and --fix-checksum", &bps, nullptr, Task::patch, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<Task> said;
    const unsigned long long walked = testing::everyAllocation([&](unsigned long long at) {
      SCOPED_TRACE("allocation " + std::to_string(at));
      MemorySource file(rom, testing::kNever, testing::kNever, c.seekable);
      MemorySource patch(c.patch != nullptr ? *c.patch : Bytes{});
      RomInput input(file, codec);
      input.setFixChecksum(c.fix);
      if (c.patch != nullptr) {
        input.addPatch(patch, "hack");
      }
      testing::failAllocation(at);
      RomInput::Refusal refusal;
      EXPECT_NO_THROW(refusal = input.open());
      const bool reached = testing::allocationFailed();
      testing::failAllocation(0);
      if (!reached) {
        EXPECT_TRUE(refusal.none());
        if (c.result != nullptr) {
          EXPECT_TRUE(readAll(input) == *c.result);
        }
        return false;
      }
      EXPECT_EQ(refusal.kind, Kind::noMemory);
      said.insert(refusal.task);
      if (refusal.task == Task::patch) {
        EXPECT_EQ(refusal.patch, 0);
      }
      return true;
    });
    EXPECT_GT(walked, 0U);
    EXPECT_EQ(said.count(c.task), 1U);
    EXPECT_EQ(said.count(Task::unpack), 0U);  // there is no archive
  }
}

// Of the bound's ROM: the records are more than the bound leaves, so the target is built beside
// it, and checked as any BPS patch is.
TEST(RomInputMemory, BpsRecordsPastWhatIsHeldBuildBeside) {
  TableCodec codec;
  const Bytes rom = romOf(std::size_t{64} << 20, 5);
  Bytes target;
  const Bytes patch = bpsPatch(codec, rom, 0x200, pattern(std::size_t{3} << 20, 6), target);
  Bytes other = rom;
  other[0x300000] ^= 1;
  const Bytes cut(patch.begin(), patch.end() - 20);
  const struct {
    const char* name;
    const Bytes* rom;
    const Bytes* patch;
    Kind kind;
  } cases[] = {
      {"its ROM", &rom, &patch, Kind::none},
      {"another ROM", &other, &patch, Kind::wrongBase},
      {"cut", &rom, &cut, Kind::patchDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource file(*c.rom, testing::kNever, testing::kNever, true);
    MemorySource patchFile(*c.patch);
    RomInput input(file, codec);
    input.addPatch(patchFile, "big.bps");
    const RomInput::Refusal refusal = input.open();
    EXPECT_EQ(refusal.kind, c.kind);
    if (c.kind == Kind::none) {
      EXPECT_TRUE(readAll(input) == target);
      ASSERT_EQ(input.applied().size(), 1U);
      EXPECT_EQ(input.applied().front().patchedCrc, codec.crc32(0, target.data(), target.size()));
    }
  }
}

}  // namespace
}  // namespace kovrel
