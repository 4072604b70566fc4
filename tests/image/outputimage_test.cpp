/*
 * Checks the bytes an image begins with: a ROM area of fixed size, filled after the ROM's end,
 * then a 16-byte security code worked out from the ROM alone. The code is first pinned on small
 * inputs, so that codeOf can serve as the yardstick for the writer's tests. Those take a ROM both
 * from a source that copies and from one that lends its memory, and compare with what romArea
 * builds. The area goes before the code, since the sink keeps bytes in the order they arrive.
 */
#include "image/outputimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "memory_streams.h"

namespace kovrel {
namespace {

using testing::Bytes;
using testing::MemorySink;
using testing::MemorySource;
using testing::pattern;
using Block = std::array<unsigned char, SecurityCode::kSize>;

constexpr std::size_t kArea = OutputImage::kRomAreaSize;

Block codeOf(const Bytes& rom) {
  SecurityCode code;
  code.add(rom.data(), rom.size());
  return code.bytes();
}

// The first four bytes are the ROM's length, big-endian. The other twelve are lanes: byte i of the
// ROM is XORed into lane i % 12, and each lane is inverted at the end. So 'a', 0x61, alone in lane
// 0 gives 0x9E, and a lane no byte reached is 0xFF.
TEST(SecurityCode, KnownBlocks) {
  EXPECT_EQ(codeOf({'a', 'b', 'c'}), (Block{0x00, 0x00, 0x00, 0x03, 0x9E, 0x9D, 0x9C, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(codeOf({}), (Block{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF}));

  // One byte more than there are lanes: byte 12 wraps to lane 0 and meets byte 0 there, while
  // lanes 1 to 11 hold one byte each.
  const Bytes thirteen = pattern(13);
  const Block block = codeOf(thirteen);
  EXPECT_EQ(block[3], 13);
  EXPECT_EQ(block[4], static_cast<unsigned char>(~(thirteen[0] ^ thirteen[12])));
  for (std::size_t j = 1; j < SecurityCode::kLanes; ++j) {
    EXPECT_EQ(block[4 + j], static_cast<unsigned char>(~thirteen[j])) << j;
  }

  const Block full = codeOf(Bytes(kArea, 0x5A));
  EXPECT_EQ((Bytes{full[0], full[1], full[2], full[3]}), (Bytes{0x00, 0x40, 0x00, 0x00}));
  // 0x400000 = 12 * 349525 + 4: lanes 0-3 saw an even count of bytes, lanes 4-11 an odd one.
  EXPECT_EQ(full[4 + 3], 0xFF);
  EXPECT_EQ(full[4 + 4], static_cast<unsigned char>(~0x5A));
}

TEST(SecurityCode, LanesCarryAcrossPieces) {
  const Bytes rom = pattern(1000, 3);
  // Pieces of 12 start at lane 0 each time and would pass even if add began anew. Pieces of 5 and
  // 13 would not, nor would 999, which leaves one byte for lane 999 % 12 = 3.
  for (const std::size_t piece : {1U, 5U, 12U, 13U, 999U}) {
    SecurityCode code;
    for (std::size_t at = 0; at < rom.size(); at += piece) {
      code.add(&rom[at], std::min(piece, rom.size() - at));
    }
    EXPECT_EQ(code.bytes(), codeOf(rom)) << piece;
  }
}

// A ROM held in memory, as a patched one is: handed out only in place, at most `maxView` bytes
// at a time, and failing at `failAt`, as MemorySource reads.
class HeldSource : public Source {
 public:
  explicit HeldSource(Bytes data, std::size_t maxView = testing::kNever,
                      std::size_t failAt = testing::kNever)
      : data_(std::move(data)), maxView_(maxView), failAt_(failAt) {}
  ReadResult read(unsigned char* /*dst*/, std::size_t /*capacity*/) override {
    return {0, ENOTSUP};  // the writer copies what it need not
  }
  std::optional<View> view(std::size_t capacity) override {
    // Noted before any clipping, so that asking too far shows even when the data ends sooner.
    requested_ = std::max(requested_, position_ + capacity);
    if (position_ >= failAt_) {
      return View{nullptr, {0, EIO}};
    }
    // Clipped at failAt_ too, so the bytes before the error are still handed out. At the data's
    // end n is 0 with no error.
    const std::size_t n =
        std::min({capacity, maxView_, data_.size() - position_, failAt_ - position_});
    const View held{data_.data() + position_, {n, 0}};
    position_ += n;
    return held;
  }
  std::size_t requested() const { return requested_; }

 private:
  Bytes data_;
  std::size_t maxView_;
  std::size_t failAt_;
  std::size_t position_ = 0;
  std::size_t requested_ = 0;
};

Bytes romArea(const Bytes& rom) {
  Bytes area(rom.begin(), rom.begin() + static_cast<long>(std::min(rom.size(), kArea)));
  area.resize(kArea, OutputImage::kFill);
  return area;
}

TEST(RomArea, HoldsTheRomThenFill) {
  // An empty ROM, one byte past a block, then fill of one byte and of none. Both sources give at
  // most 1000 bytes a turn, so a short piece must not be taken for the end.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{3}, kBlockSize + 1, kArea - 1, kArea}) {
    SCOPED_TRACE(size);
    const Bytes rom = pattern(size, 9);
    MemorySource source(rom, 1000);
    HeldSource held(rom, 1000);
    for (Source* from : {static_cast<Source*>(&source), static_cast<Source*>(&held)}) {
      SCOPED_TRACE(from == &held ? "held" : "read");
      MemorySink sink;
      OutputImage image(sink);
      ASSERT_TRUE(image.writeRomArea(*from).ok());
      ASSERT_TRUE(image.writeSecurityCode().ok());
      EXPECT_EQ(image.romsize(), size);
      Bytes expected = romArea(rom);
      const Block code = codeOf(rom);
      expected.insert(expected.end(), code.begin(), code.end());
      EXPECT_EQ(sink.data, expected);
    }
  }
}

TEST(RomArea, NeverReadsPastTheArea) {
  const Bytes rom = pattern(kArea + 5000, 4);
  MemorySource source(rom);
  HeldSource held(rom);
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "held" : "read");
    MemorySink sink;
    OutputImage image(sink);
    ASSERT_TRUE(image.writeRomArea(inPlace ? static_cast<Source&>(held) : source).ok());
    // The writer has to shrink its last request to what the area still holds. The 5000 bytes
    // beyond are left unread, which is no error.
    EXPECT_EQ(inPlace ? held.requested() : source.requested(), kArea);
    EXPECT_EQ(sink.data, romArea(rom));
    EXPECT_EQ(image.romsize(), kArea);
  }
}

TEST(RomArea, TrailingFillBytesShowOnlyInTheSecurityCode) {
  const Bytes shortRom = pattern(100);
  Bytes padded = shortRom;
  padded.insert(padded.end(), 7, 0xFF);
  EXPECT_EQ(romArea(shortRom), romArea(padded));
  // The lengths differ, 100 and 107, and the seven 0xFF bytes each flip one lane, 4 to 10.
  EXPECT_NE(codeOf(shortRom), codeOf(padded));
}

TEST(RomArea, ReportsReadAndWriteErrors) {
  MemorySource failing(pattern(5000), 100, 2000);
  HeldSource failingHeld(pattern(5000), 100, 2000);
  Result r;
  for (Source* from : {static_cast<Source*>(&failing), static_cast<Source*>(&failingHeld)}) {
    MemorySink sink;
    OutputImage reader(sink);
    r = reader.writeRomArea(*from);
    EXPECT_EQ(r.status, Status::readError);
    EXPECT_EQ(r.error, EIO);
    // What came before the error is written, and no fill follows it.
    EXPECT_EQ(sink.data.size(), 2000U);
  }

  // Room runs out inside the 50 ROM bytes, at the last byte of fill, and three bytes into the
  // code, which only writeSecurityCode can report.
  for (const std::size_t room : {std::size_t{10}, kArea - 1, kArea + 3}) {
    MemorySource source(pattern(50));
    MemorySink full(room);
    OutputImage writer(full);
    r = writer.writeRomArea(source);
    if (r.ok()) {
      r = writer.writeSecurityCode();
    }
    EXPECT_EQ(r.status, Status::writeError) << room;
    EXPECT_EQ(r.error, ENOSPC);
  }
}

}  // namespace
}  // namespace kovrel
