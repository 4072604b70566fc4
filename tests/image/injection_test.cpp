/*
 * Runs inject() from an in-memory data file and ROM into a sink of limited room, and checks the
 * stage blamed for a failure and what the result still tells about the steps before it. The output
 * is laid out as chunk 0, the ROM area, chunk 1, a 16-byte security code and chunk 2, and the
 * limits on room are counted along that order. DolHeader::check() is tested by itself on a
 * startable header with one field changed, then through inject(), which reports on the header it
 * wrote from chunk 0.
 */
#include "image/injection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "image/outputimage.h"
#include "memory_streams.h"
#include "rom/bigendian.h"

namespace kovrel {
namespace {

using testing::Bytes;
using testing::headerBytes;
using testing::kNever;
using testing::MemorySink;
using testing::MemorySource;
using testing::pattern;

constexpr std::size_t kArea = OutputImage::kRomAreaSize;

// A data file with chunks of these lengths, `missing` bytes short of holding them all.
Bytes datafile(std::int32_t c0, std::int32_t c1, std::int32_t c2, std::size_t missing = 0) {
  // The four version bytes differ from one another, so the later checks for 2 in emuver[1] and 5
  // in gcver[1] would notice swapped fields.
  Bytes bytes = headerBytes(c0, c1, c2, {1, 2, 0, 5});
  // The header still declares the full lengths, so the shortage shows only when the data runs out.
  // missing must not exceed their sum, or the unsigned subtraction wraps.
  const Bytes body = pattern(static_cast<std::size_t>(c0 + c1 + c2) - missing, 9);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

struct Case {
  const char* what;
  Bytes datafile;
  std::size_t romsize;
  // Offset in the ROM at which reading fails, or kNever.
  std::size_t romFailsAt;
  std::size_t room;  // of the output
  // Empty when the injection must complete; status is then not compared.
  std::optional<Stage> stage;
  Status status;
  // Whether the result must carry a decoded header, which it does even when a later stage fails.
  bool header;
  bool romCut;
};

TEST(Inject, ReportsTheStageThatFailedAndWhatCameBefore) {
  const std::size_t image = 100 + kArea + 50 + 16 + 30;
  // Of the 180 chunk bytes, 80 missing leaves exactly chunk 0 without the byte that must follow
  // it, 30 missing does the same to chunk 1, and 1 missing cuts chunk 2. A room of 100 + kArea +
  // 58 ends 8 bytes into the security code, after chunk 1's 50. With chunk 1 cut, romCut is still
  // true because the ROM area comes before that chunk.
  const Case cases[] = {
      {"complete", datafile(100, 50, 30), 1000, kNever, kNever, {}, Status::ok, true, false},
      {"ROM of exactly the area",
       datafile(100, 50, 30),
       kArea,
       kNever,
       kNever,
       {},
       Status::ok,
       true,
       false},
      {"ROM one byte over",
       datafile(100, 50, 30),
       kArea + 1,
       kNever,
       kNever,
       {},
       Status::ok,
       true,
       true},
      {"header cut", Bytes(15, 0), 10, kNever, kNever, Stage::header, Status::truncated, false,
       false},
      {"chunk 0 cut", datafile(100, 50, 30, 80), 10, kNever, kNever, Stage::chunk0,
       Status::truncated, true, false},
      {"chunk 1 cut", datafile(100, 50, 30, 30), kArea + 5, kNever, kNever, Stage::chunk1,
       Status::truncated, true, true},
      {"chunk 2 cut", datafile(100, 50, 30, 1), 10, kNever, kNever, Stage::chunk2,
       Status::truncated, true, false},
      {"ROM unreadable", datafile(100, 50, 30), 1000, 500, kNever, Stage::romArea,
       Status::readError, true, false},
      {"disk full in the fill", datafile(100, 50, 30), 10, kNever, 200000, Stage::romArea,
       Status::writeError, true, false},
      {"disk full at the security code", datafile(100, 50, 30), 10, kNever, 100 + kArea + 58,
       Stage::securityCode, Status::writeError, true, false},
      {"disk full at the last byte", datafile(100, 50, 30), 10, kNever, image - 1, Stage::chunk2,
       Status::writeError, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // At seven bytes a read, even the 16-byte header takes three reads.
    MemorySource datafileStream(c.datafile, 7);
    DataFile file(datafileStream);
    MemorySource rom(pattern(c.romsize, 3), 4096, c.romFailsAt);
    MemorySink out(c.room);
    const Injection done = inject(file, rom, out);
    // Presence is compared first, so a failure on one side only is reported before the guarded
    // block skips the details.
    EXPECT_EQ(done.failure.has_value(), c.stage.has_value());
    if (done.failure && c.stage) {
      EXPECT_EQ(done.failure->stage, *c.stage);
      EXPECT_EQ(done.failure->result.status, c.status);
    }
    ASSERT_EQ(done.header.has_value(), c.header);
    if (done.header) {
      EXPECT_EQ(done.header->emuver[1], 2);
      EXPECT_EQ(done.header->gcver[1], 5);
    }
    EXPECT_EQ(done.romCut, c.romCut);
    // One byte past the area is enough to tell that a ROM is too long; the rest of it must not be
    // asked for.
    EXPECT_LE(rom.requested(), kArea + 1);
    if (!c.stage) {
      // The size does not depend on the ROM: 1000 bytes, a full area and one byte over all give
      // the same length.
      EXPECT_EQ(out.data.size(), image);
    }
  }
}

// A DOL header of one text and one data section and a BSS, each of 0x100 bytes, that a console
// can start; the cases below change one field.
Bytes startableHeader() {
  // Zeros leave the other sections with size 0, and they must raise no fault.
  Bytes header(DolHeader::kSize, 0);
  const auto put = [&header](std::size_t at, std::uint32_t value) {
    writeBe32(value, &header[at]);
  };
  put(0x00, 0x100);  // text 0: file offset, address, size
  put(0x48, 0x80003100);
  put(0x90, 0x100);
  // Data sections follow seven text sections in each table, so data 0 is entry 7: 7 * 4 = 0x1C,
  // and likewise 0x48 + 0x1C = 0x64 and 0x90 + 0x1C = 0xAC. That is why its faults name section 7.
  put(0x1C, 0x200);  // data 0
  put(0x64, 0x80100000);
  put(0xAC, 0x100);
  put(0xD8, 0x80200000);  // the BSS
  put(0xDC, 0x100);
  put(0xE0, 0x80003100);  // the entry point
  return header;
}

TEST(DolHeader, NamesTheFirstFaultThatKeepsALoaderFromStartingIt) {
  using What = DolHeader::Fault::What;
  struct FaultCase {
    const char* what;
    std::size_t at;  // the field changed, with its new value
    std::uint32_t value;
    // The address that no section may run past: the end of memory for a DOL, the apploader's base
    // for a disc.
    std::uint32_t limit;
    What fault;
    // Stays 0 when the fault belongs to no section, as with a bad entry point.
    int section;
  };
  const std::uint32_t memory = DolHeader::kMemoryEnd;
  const std::uint32_t disc = DiscImage::kApploaderBase;
  // Ends are exclusive: data of 0x100 bytes at 0x817FFF00 ends at 0x81800000 and passes, while one
  // byte higher fails. The wrapping cases need sums wider than 32 bits, since 0xFFFFFFF0 + 0x100
  // would come out as 0xF0 and seem to lie inside the file. A size of 0xFFFFFFFF breaks both the
  // memory and the file range, and the memory fault is the one expected.
  const FaultCase cases[] = {
      {"startable", 0xE0, 0x80003100, memory, What::none, 0},
      {"entry at a text section's last byte", 0xE0, 0x800031FF, memory, What::none, 0},
      {"entry past the text", 0xE0, 0x80003200, memory, What::entryOutside, 0},
      {"entry in a data section", 0xE0, 0x80100000, memory, What::entryOutside, 0},
      {"text in the system area", 0x48, 0x80003000, memory, What::outside, 0},
      {"data past main memory", 0x64, 0x817FFF01, memory, What::outside, 7},
      {"data ending where memory does", 0x64, 0x817FFF00, memory, What::none, 0},
      {"BSS below memory", 0xD8, 0x00000000, memory, What::outside, DolHeader::kBss},
      {"section wrapping past 4 GiB", 0xAC, 0xFFFFFFFF, memory, What::outside, 7},
      {"data past the file", 0x1C, 0x10000, memory, What::pastFile, 7},
      {"text whose size wraps its offset", 0x00, 0xFFFFFFF0, memory, What::pastFile, 0},
      {"data above the apploader of a disc", 0x64, 0x81200000, disc, What::outside, 7},
      {"the same in a DOL", 0x64, 0x81200000, memory, What::none, 0},
      {"data ending at the apploader", 0x64, 0x811FFF00, disc, What::none, 0},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes header = startableHeader();
    writeBe32(c.value, &header[c.at]);
    // The file is taken to be 0x1000 bytes long, well past the sections' end at 0x300, so only a
    // changed field can put one outside it.
    const DolHeader::Fault fault = DolHeader::check(header.data(), header.size(), 0x1000, c.limit);
    EXPECT_EQ(fault.what, c.fault);
    EXPECT_EQ(fault.section, c.section);
  }
  // The temporary header lives until the whole expression ends, so its data pointer is valid
  // during the call. One byte short of a header is enough for cut.
  EXPECT_EQ(DolHeader::check(startableHeader().data(), DolHeader::kSize - 1, 0x1000).what,
            What::cut);
}

// The header is told from the bytes written, through pipes that give a few bytes at a time too,
// and only where the data file holds it in chunk 0.
TEST(Inject, TellsWhetherTheDolItWroteCanStart) {
  const auto made = [](const Bytes& file, std::size_t maxRead) {
    MemorySource source(file, maxRead);
    DataFile datafile(source);
    EXPECT_TRUE(datafile.present());
    MemorySource rom(pattern(100, 3));
    MemorySink out;
    const Injection done = inject(datafile, rom, out);
    EXPECT_FALSE(done.failure);
    return done.dolFault.what;
  };
  // Chunk 0 is 0x300 bytes because data 0 starts at 0x200 and is 0x100 long; a shorter chunk would
  // make the header point past the DOL.
  Bytes file = headerBytes(0x300, 0, 0, {1, 0, 1, 0});
  const Bytes header = startableHeader();
  file.insert(file.end(), header.begin(), header.end());
  file.resize(16 + 0x300 + 1, 0x60);  // chunk 0 must be followed by a byte
  // With reads of seven bytes the DOL header arrives in many pieces and has to be gathered before
  // it is judged.
  for (const std::size_t maxRead : {kNever, std::size_t{7}}) {
    EXPECT_EQ(made(file, maxRead), DolHeader::Fault::What::none);
  }
  // Chunk 0 holds 0x80 bytes, too few to reach the entry point at 0xE0. The bytes of chunks 1 and
  // 2 do not complete it, as the ROM area comes between them in the output.
  EXPECT_EQ(made(datafile(0x80, 0x80, 0x80), kNever), DolHeader::Fault::What::cut);
}

}  // namespace
}  // namespace kovrel
