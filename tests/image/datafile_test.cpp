/*
 * Runs DataFile over in-memory sources to pin down how it decodes a 16-byte header and copies the
 * three chunks behind it. A DataFile moves forward through one source, so readHeader() has to come
 * before copyChunk(), and the chunks are taken in index order. A file that ends too soon gives
 * Status::truncated, while a failing source or sink gives readError or writeError with its errno.
 * The chunk table is run at several read sizes, since the outcome must not depend on how the bytes
 * arrive.
 */
#include "image/datafile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "memory_streams.h"

namespace kovrel {
namespace {

using testing::Bytes;
using testing::headerBytes;
using testing::MemorySink;
using testing::MemorySource;
using testing::pattern;

TEST(DataFileHeader, DecodesSignedLengthsAndVersions) {
  // Three big-endian 32-bit lengths come first, then four signed version bytes: 00 00 01 02 reads
  // as 0x102, FF FF FF FF as -1, and the single bytes 80 and FF as -128 and -1.
  const std::array<unsigned char, 16> bytes{0x00, 0x00, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0x80, 0x00, 0x00, 0x00, 0x01, 0x80, 0xFF, 0x7F};
  const DataFile::Header header = DataFile::decodeHeader(bytes);
  EXPECT_EQ(header.chunk[0], 0x102);
  EXPECT_EQ(header.chunk[1], -1);
  EXPECT_EQ(header.chunk[2], INT32_MIN);
  EXPECT_EQ(header.emuver[0], 1);
  EXPECT_EQ(header.emuver[1], -128);
  EXPECT_EQ(header.gcver[0], -1);
  EXPECT_EQ(header.gcver[1], 127);
  // A negative length counts as an empty chunk. Converted straight to an unsigned size, -1 would
  // ask for a huge copy instead of none.
  EXPECT_EQ(DataFile::chunkSize(header.chunk[1]), 0U);
  EXPECT_EQ(DataFile::chunkSize(header.chunk[2]), 0U);
  EXPECT_EQ(DataFile::chunkSize(INT32_MAX), 0x7FFFFFFFU);
}

TEST(DataFilePresence, NeedsOneReadableByte) {
  MemorySource empty(Bytes{});
  EXPECT_FALSE(DataFile(empty).present());
  // The source holds three bytes but fails at offset 0. present() returns only a bool, so a read
  // error looks the same as an empty file.
  MemorySource failing(Bytes{1, 2, 3}, testing::kNever, 0);
  EXPECT_FALSE(DataFile(failing).present());
  MemorySource one(Bytes{7});
  DataFile datafile(one);
  EXPECT_TRUE(datafile.present());
  // The byte looked at is still the file's first.
  DataFile::Header header;
  EXPECT_EQ(datafile.readHeader(header).status, Status::truncated);
}

TEST(DataFileHeader, ShortOrFailingHeaderIsNeverPaddedOut) {
  // Each size below a full header is tried at one byte a read, so a short read alone must not be
  // taken for the end of the file.
  for (std::size_t size = 0; size < DataFile::kHeaderSize; ++size) {
    MemorySource source(Bytes(size, 0xAB), 1);
    DataFile datafile(source);
    DataFile::Header header;
    EXPECT_EQ(datafile.readHeader(header).status, Status::truncated) << size;
  }
  // Nine of the sixteen header bytes arrive before the source fails. The outcome has to be the
  // read error with its errno, not truncated, although the header is incomplete in both cases.
  MemorySource failing(headerBytes(1, 2, 3), 4, 9);
  DataFile datafile(failing);
  DataFile::Header header;
  const Result r = datafile.readHeader(header);
  EXPECT_EQ(r.status, Status::readError);
  EXPECT_EQ(r.error, EIO);
}

// The three lengths are what the header declares; body is what really follows it, and the two may
// disagree.
struct ChunkCase {
  const char* name;
  std::int32_t c0;
  std::int32_t c1;
  std::int32_t c2;
  int failingChunk;  // -1 when all three chunks copy
  std::size_t body;  // bytes the file holds after its header
  // Bytes that must reach the sink, those of a failing chunk included: with lengths 3, 2, 4 and a
  // body of 8, chunk 2 fails yet all 8 bytes are copied.
  std::size_t copied;
};

// Chunks 0 and 1 must be followed by one more byte; chunk 2 may end the file. A missing
// byte is never made up, so exactly the bytes the file held are copied.
const ChunkCase kChunkCases[] = {
    {"all empty, header only", 0, 0, 0, -1, 0, 0},
    {"ends exactly after chunk 2", 3, 2, 4, -1, 9, 9},
    {"bytes after chunk 2 ignored", 3, 2, 4, -1, 12, 9},
    {"chunk 2 one byte short", 3, 2, 4, 2, 8, 8},
    {"ends right after chunk 1 with chunk 2 empty", 3, 2, 0, 1, 5, 5},
    {"one byte after chunk 1 with chunk 2 empty", 3, 2, 0, -1, 6, 5},
    {"ends right after chunk 0", 3, 0, 0, 0, 3, 3},
    {"ends right after chunk 0 with more chunks", 3, 2, 4, 0, 3, 3},
    {"ends inside chunk 0", 3, 2, 4, 0, 1, 1},
    {"ends after header, chunk 0 non-empty", 3, 2, 4, 0, 0, 0},
    {"ends after header, only chunk 2 of length 1", 0, 0, 1, 2, 0, 0},
    {"ends after header, only chunk 1 non-empty", 0, 2, 0, 1, 0, 0},
    {"negative lengths are empty", -1, INT32_MIN, 2, -1, 2, 2},
    {"huge chunk 0 over a short file", INT32_MAX, INT32_MAX, INT32_MAX, 0, 100, 100},
    {"chunks spanning many blocks", 200000, 70001, 131073, -1, 401075, 401074},
};

// The parameter is the most bytes the source hands over in one read.
class ChunkRules : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ChunkRules, CopyExactlyWhatTheFileHolds) {
  for (const ChunkCase& c : kChunkCases) {
    SCOPED_TRACE(c.name);
    const Bytes body = pattern(c.body);
    Bytes file = headerBytes(c.c0, c.c1, c.c2);
    file.insert(file.end(), body.begin(), body.end());
    MemorySource source(file, GetParam());
    DataFile datafile(source);
    // Asking first makes present() look at a byte, so the header read next must still begin at
    // byte 0.
    ASSERT_EQ(datafile.present(), true);
    DataFile::Header header;
    ASSERT_TRUE(datafile.readHeader(header).ok());

    MemorySink sink;
    int failed = -1;
    // Stops at the first failure and keeps its index; -1 remains when all three copy. With lengths
    // 3, 2, 0 and a body of 5, chunk 1 gets both its bytes but finds none after them, so failed
    // becomes 1 although chunk 2 is empty.
    for (std::size_t i = 0; i < DataFile::kChunkCount && failed < 0; ++i) {
      const Result r = datafile.copyChunk(i, header.chunk[i], sink);
      if (!r.ok()) {
        EXPECT_EQ(r.status, Status::truncated);
        failed = static_cast<int>(i);
      }
    }
    EXPECT_EQ(failed, c.failingChunk);
    EXPECT_EQ(sink.data, Bytes(body.begin(), body.begin() + static_cast<long>(c.copied)));
  }
}

// Whole blocks, the odd short read a pipe gives, and one byte at a time.
INSTANTIATE_TEST_SUITE_P(ReadSizes, ChunkRules, ::testing::Values(testing::kNever, 4093, 1));

TEST(ChunkCopy, ReadAndWriteErrorsAreNotEndOfFile) {
  Bytes file = headerBytes(100, 0, 0);
  // One byte more than chunk 0 needs, which meets the rule that a byte must follow it. The errors
  // set up below are then the only reason to fail.
  const Bytes body = pattern(101);
  file.insert(file.end(), body.begin(), body.end());

  // Fails 50 bytes into chunk 0; the bytes read before that must already be in the sink.
  MemorySource failingRead(file, 8, DataFile::kHeaderSize + 50);
  DataFile reader(failingRead);
  DataFile::Header header;
  ASSERT_TRUE(reader.readHeader(header).ok());
  MemorySink sink;
  Result r = reader.copyChunk(0, header.chunk[0], sink);
  EXPECT_EQ(r.status, Status::readError);
  EXPECT_EQ(r.error, EIO);
  EXPECT_EQ(sink.data, Bytes(body.begin(), body.begin() + 50));

  MemorySource source(file);
  DataFile writer(source);
  ASSERT_TRUE(writer.readHeader(header).ok());
  // Room for 10 of the 100 bytes, so the copy fails on the writing side while the source is still
  // good.
  MemorySink full(10);
  r = writer.copyChunk(0, header.chunk[0], full);
  EXPECT_EQ(r.status, Status::writeError);
  EXPECT_EQ(r.error, ENOSPC);
}

}  // namespace
}  // namespace kovrel
