#include "image/injection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "image/outputimage.h"
#include "memory_streams.h"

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
  Bytes bytes = headerBytes(c0, c1, c2, {1, 2, 0, 5});
  const Bytes body = pattern(static_cast<std::size_t>(c0 + c1 + c2) - missing, 9);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

struct Case {
  const char* what;
  Bytes datafile;
  std::size_t romsize;
  std::size_t romFailsAt;
  std::size_t room;  // of the output
  std::optional<Stage> stage;
  Status status;
  bool header;
  bool romCut;
};

TEST(Inject, ReportsTheStageThatFailedAndWhatCameBefore) {
  const std::size_t image = 100 + kArea + 50 + 16 + 30;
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
    MemorySource datafileStream(c.datafile, 7);
    DataFile file(datafileStream);
    MemorySource rom(pattern(c.romsize, 3), 4096, c.romFailsAt);
    MemorySink out(c.room);
    const Injection done = inject(file, rom, out);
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
    EXPECT_LE(rom.requested(), kArea + 1);
    if (!c.stage) {
      EXPECT_EQ(out.data.size(), image);
    }
  }
}

}  // namespace
}  // namespace kovrel
