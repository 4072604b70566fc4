// The ZIP writer on every build, the page's among them, read back by the tests' own reader:
// ZIP64 past 4 GiB, names and times, images written into members through the cache of the data
// file's pieces, and failures. Other readers (zlib, Python, Info-ZIP, 7-Zip) read its archives
// in zip_readers_test.cpp.
#include "image/zipwriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "failing_new.h"
#include "image/outputimage.h"
#include "memory_streams.h"
#include "storing_codec.h"
#include "zip_fixtures.h"

namespace kovrel {
namespace {

using testing::Bytes;
using testing::CachedChunks;
using testing::ImageArchive;
using testing::ImageInputs;
using testing::pattern;
using testing::SparseZip;
using testing::StoringCodec;
using testing::testTime;
using testing::writeImageMember;
using testing::Zip64Archive;
using testing::ZipDirectory;
using testing::ZipReader;

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
constexpr std::uint16_t kDescriptorFlag = 1U << 3;
constexpr std::uint16_t kUtf8Flag = 1U << 11;

std::uint32_t yardstick(const Bytes& bytes) {
  StoringCodec codec;
  return codec.crc32(0, bytes.data(), bytes.size());
}

TEST(ZipWriter, TakesZip64PastFourGiB) {
  StoringCodec codec;
  SparseZip out;
  Zip64Archive::write(out, codec);
  const std::optional<ZipDirectory> directory = ZipReader(out).read();
  ASSERT_TRUE(directory);
  ASSERT_EQ(directory->entries.size(), 2U);

  const testing::ZipEntry& big = directory->entries[0];
  EXPECT_EQ(big.name, "big.bin");
  EXPECT_TRUE(big.zip64Local);  // expected to be this large: 8-byte sizes in its descriptor
  EXPECT_EQ(big.versionNeeded, 45);
  EXPECT_EQ(big.size, Zip64Archive::kBigSize);
  EXPECT_GT(big.packedSize, Zip64Archive::kBigSize);  // stored
  const Bytes block = Zip64Archive::block();
  EXPECT_EQ(big.crc,
            crc32Repeated(yardstick(block), block.size(), Zip64Archive::kBigSize / block.size()));

  const testing::ZipEntry& small = directory->entries[1];
  const std::string text = Zip64Archive::kSmallText;
  EXPECT_EQ(small.name, "small.txt");
  EXPECT_FALSE(small.zip64Local);
  EXPECT_GT(small.localOffset, k4GiB);
  EXPECT_EQ(small.versionNeeded, 45);  // its offset is in a ZIP64 field
  EXPECT_EQ(small.size, text.size());
  EXPECT_EQ(small.crc, yardstick(Bytes(text.begin(), text.end())));

  // The directory's offset alone needs ZIP64's end record.
  EXPECT_TRUE(directory->zip64End);
  EXPECT_GT(directory->directoryOffset, k4GiB);
  EXPECT_EQ(directory->directoryOffset32, 0xFFFFFFFFU);
  EXPECT_EQ(directory->count16, 2U);
  EXPECT_LT(directory->directorySize32, 0xFFFFFFFFU);
}

TEST(ZipWriter, NamesItsMembersWithTheirTime) {
  struct Case {
    std::string name;
    std::uint16_t flags;
  };
  const Case cases[] = {
      {"Sonic.dol", kDescriptorFlag},
      {"collection/Game (USA).iso", kDescriptorFlag},
      {"Ünïcödé ゲーム.dol", kDescriptorFlag | kUtf8Flag},
      {"", kDescriptorFlag},
  };
  StoringCodec codec;
  SparseZip out;
  ZipWriter zip(out, codec);
  for (const Case& c : cases) {
    ASSERT_TRUE(zip.beginMember(c.name, testTime(), 3).ok());
    ASSERT_TRUE(zip.member().write(reinterpret_cast<const unsigned char*>("abc"), 3).ok());
    ASSERT_TRUE(zip.endMember().ok());
  }
  ASSERT_TRUE(zip.finish().ok());
  const std::optional<ZipDirectory> directory = ZipReader(out).read();
  ASSERT_TRUE(directory);
  ASSERT_EQ(directory->entries.size(), std::size(cases));
  EXPECT_FALSE(directory->zip64End);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const testing::ZipEntry& e = directory->entries[i];
    EXPECT_EQ(e.name, cases[i].name);
    EXPECT_EQ(e.flags, cases[i].flags) << e.name;
    EXPECT_EQ(e.versionNeeded, 20);
    EXPECT_EQ(e.method, 8);  // deflate
    // 2024-05-17 13:45:30, as MS-DOS keeps them.
    EXPECT_EQ(e.date, (2024 - 1980) << 9 | 5 << 5 | 17);
    EXPECT_EQ(e.time, 13 << 11 | 45 << 5 | 30 / 2);
    EXPECT_EQ(e.size, 3U);
    EXPECT_EQ(e.crc, 0x352441C2U);  // "abc"
  }
}

// The page's way: every image's chunks come as the pieces deflated once, referred to rather
// than copied; the ROM stored; the fill one run.
TEST(ZipWriter, WritesImagesFromTheDataFilesPieces) {
  StoringCodec codec;
  CachedChunks chunks(ImageInputs::datafile(), codec);
  SparseZip out;
  ImageArchive::write(out, codec, chunks);
  const std::size_t made = chunks.made();
  EXPECT_GE(made, 3U);  // a piece, at least, of each chunk
  ASSERT_EQ(out.pieces.size(), std::size(ImageArchive::kNames) * made);
  for (std::size_t i = made; i < out.pieces.size(); ++i) {
    EXPECT_EQ(out.pieces[i], out.pieces[i % made]);  // each made once
  }

  const std::optional<ZipDirectory> directory = ZipReader(out).read();
  ASSERT_TRUE(directory);
  ASSERT_EQ(directory->entries.size(), std::size(ImageArchive::kNames));
  for (const testing::ZipEntry& e : directory->entries) {
    const Bytes image = ImageArchive::image(e.name);
    EXPECT_EQ(e.size, image.size()) << e.name;
    EXPECT_EQ(e.crc, yardstick(image)) << e.name;
    EXPECT_LT(e.packedSize, image.size() - (OutputImage::kRomAreaSize - ImageInputs::kRomSize))
        << e.name;
  }
}

// A member the output could not keep, taken out again while open or once ended: the archive
// reads as if it had never been begun.
TEST(ZipWriter, DropsAMemberItsOutputLetGo) {
  class TakingBack : public ZipSink {
   public:
    Result write(const unsigned char* src, std::size_t size) override {
      bytes.insert(bytes.end(), src, src + size);
      return {};
    }
    Bytes bytes;
  };
  StoringCodec codec;
  TakingBack out;
  ZipWriter zip(out, codec);
  const auto member = [&](const char* name, const std::string& text) {
    ASSERT_TRUE(zip.beginMember(name, testTime(), text.size()).ok());
    ASSERT_TRUE(
        zip.member().write(reinterpret_cast<const unsigned char*>(text.data()), text.size()).ok());
  };
  member("kept.dol", "first");
  ASSERT_TRUE(zip.endMember().ok());
  std::size_t before = out.bytes.size();
  member("open.dol", "dropped while open");
  ASSERT_TRUE(zip.dropMember().ok());
  out.bytes.resize(before);
  member("ended.dol", "dropped once ended");
  ASSERT_TRUE(zip.endMember().ok());
  ASSERT_TRUE(zip.dropMember().ok());
  out.bytes.resize(before);
  member("last.dol", "last");
  ASSERT_TRUE(zip.endMember().ok());
  ASSERT_TRUE(zip.finish().ok());
  EXPECT_EQ(zip.dropMember().status, Status::writeError);  // nothing to take back once done

  SparseZip read;
  ASSERT_TRUE(read.write(out.bytes.data(), out.bytes.size()).ok());
  const std::optional<ZipDirectory> directory = ZipReader(read).read();
  ASSERT_TRUE(directory);
  ASSERT_EQ(directory->entries.size(), 2U);
  EXPECT_EQ(directory->entries[0].name, "kept.dol");
  EXPECT_EQ(directory->entries[1].name, "last.dol");
  EXPECT_EQ(directory->entries[1].localOffset, before);
  EXPECT_EQ(directory->entries[1].crc, yardstick(Bytes{'l', 'a', 's', 't'}));
}

// A member whose making runs out of memory, walked over every allocation it makes: the page
// takes it out again once begun, and the archive reads as if it had never been; members before
// and after are whole.
TEST(ZipWriter, AMemberWithoutTheMemoryForItLeavesTheArchiveWhole) {
  class TakingBack : public ZipSink {
   public:
    TakingBack() { bytes.reserve(std::size_t{4} << 20); }  // so that the walk meets the writer's
    Result write(const unsigned char* src, std::size_t size) override {
      bytes.insert(bytes.end(), src, src + size);
      return {};
    }
    Bytes bytes;
  };
  const Bytes first = pattern(1000, 1);
  const Bytes middle = pattern(200000, 2);  // several stored blocks
  const Bytes last = pattern(3000, 3);
  // The last member, the end, and what a reader finds.
  const auto finished = [&](ZipWriter& zip, const TakingBack& out, bool made) {
    ASSERT_TRUE(zip.beginMember("last.dol", testTime(), last.size()).ok());
    ASSERT_TRUE(zip.member().write(last.data(), last.size()).ok());
    ASSERT_TRUE(zip.endMember().ok());
    ASSERT_TRUE(zip.finish().ok());
    SparseZip read;
    ASSERT_TRUE(read.write(out.bytes.data(), out.bytes.size()).ok());
    const std::optional<ZipDirectory> directory = ZipReader(read).read();
    ASSERT_TRUE(directory);
    std::vector<std::string> names;
    for (const auto& entry : directory->entries) {
      names.push_back(entry.name);
    }
    const std::vector<std::string> expected =
        made ? std::vector<std::string>{"first.dol", "middle.dol", "last.dol"}
             : std::vector<std::string>{"first.dol", "last.dol"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(directory->entries.back().crc, yardstick(last));
  };
  const unsigned long long walked = testing::everyAllocation([&](unsigned long long at) {
    SCOPED_TRACE("allocation " + std::to_string(at));
    StoringCodec codec;
    TakingBack out;
    ZipWriter zip(out, codec);
    bool begun = false;  // as the page keeps it
    const auto member = [&](const char* name, const Bytes& bytes) {
      ASSERT_TRUE(zip.beginMember(name, testTime(), bytes.size()).ok());
      begun = true;
      ASSERT_TRUE(zip.member().write(bytes.data(), bytes.size()).ok());
      ASSERT_TRUE(zip.member().writeRepeated(bytes.data(), 100, 3).ok());
      ASSERT_TRUE(zip.endMember().ok());
      begun = false;
    };
    member("first.dol", first);
    const std::size_t before = out.bytes.size();
    bool made = false;
    testing::failAllocation(at);
    try {
      member("middle.dol", middle);
      made = true;
    } catch (const std::bad_alloc&) {
      if (begun) {
        EXPECT_TRUE(zip.dropMember().ok());
      }
      out.bytes.resize(before);
    }
    const bool reached = testing::allocationFailed();
    testing::failAllocation(0);
    EXPECT_TRUE(made || reached);
    finished(zip, out, made);
    return reached;
  });
  EXPECT_GT(walked, 0U);
}

// A write that fails, walked over every write the archive makes: the failure is returned by the
// call that met it and by every call after, and nothing more is written.
TEST(ZipWriter, ReturnsAFailedWriteAndKeepsIt) {
  StoringCodec codec;
  CachedChunks chunks(ImageInputs::datafile(), codec);
  auto writeAll = [&](SparseZip& out, std::vector<Result>& results) {
    ZipWriter zip(out, codec, &chunks);
    for (const char* name : {"one.dol", "two.dol"}) {
      results.push_back(writeImageMember(zip, chunks, name, nullptr));
    }
    results.push_back(zip.finish());
    results.push_back(zip.beginMember("after.dol", testTime(), 0));
  };
  SparseZip whole;
  std::vector<Result> results;
  writeAll(whole, results);
  ASSERT_TRUE(results[2].ok());
  for (const std::uint64_t write : whole.writes) {
    SCOPED_TRACE(write);
    SparseZip out(write + 1);
    results.clear();
    writeAll(out, results);
    std::size_t first = 0;
    while (first < results.size() && results[first].ok()) {
      ++first;
    }
    ASSERT_LT(first, 3U);  // a member's or the directory's
    for (std::size_t i = first; i < 3; ++i) {
      EXPECT_EQ(results[i].status, Status::writeError) << i;
      EXPECT_EQ(results[i].error, ENOSPC) << i;
    }
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(*out.failed + 1, out.writes.size());  // none after the one that failed
  }
}

TEST(ZipWriter, RefusesWhatItCannotHold) {
  StoringCodec codec;
  SparseZip out;
  const unsigned char byte = 'x';
  {
    ZipWriter zip(out, codec);
    EXPECT_EQ(zip.member().write(&byte, 1).error, EINVAL);  // no member is open
    EXPECT_EQ(zip.endMember().error, EINVAL);
    EXPECT_EQ(zip.beginMember(std::string(65536, 'n'), testTime(), 0).error, ENAMETOOLONG);
    ASSERT_TRUE(zip.beginMember("open.txt", testTime(), 0).ok());
    EXPECT_EQ(zip.beginMember("again.txt", testTime(), 0).error, EINVAL);
    EXPECT_EQ(zip.finish().error, EINVAL);
    ASSERT_TRUE(zip.endMember().ok());
    ASSERT_TRUE(zip.finish().ok());
    EXPECT_EQ(zip.beginMember("late.txt", testTime(), 0).error, EINVAL);
  }
  {
    // Larger than expected: its local header promised a descriptor of 4-byte sizes.
    ZipWriter zip(out, codec);
    const Bytes block = pattern(65536, 1);
    ASSERT_TRUE(zip.beginMember("grown.bin", testTime(), 1000).ok());
    ASSERT_TRUE(zip.member().writeRepeated(block.data(), block.size(), k4GiB / block.size()).ok());
    EXPECT_EQ(zip.endMember().error, EFBIG);
    EXPECT_EQ(zip.finish().error, EFBIG);
  }
  {
    ZipWriter zip(out, codec);
    ASSERT_TRUE(zip.beginMember("endless.bin", testTime(), 0).ok());
    EXPECT_EQ(zip.member().writeRepeated(&byte, 1, ~std::uint64_t{0}).ok(), true);
    EXPECT_EQ(zip.member().write(&byte, 1).error, EFBIG);  // past 2^64 bytes
  }
}

}  // namespace
}  // namespace kovrel
