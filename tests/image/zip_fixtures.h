// What the ZIP writer's tests share: an output that keeps what it is given at its offsets but
// only counts what is written many times over (so an archive of 5 GiB costs no memory), a
// reader of the archive's records of our own, independent of the writer, and a cache of
// deflated pieces for the data file, as the page keeps one.
#ifndef KOVRELINJECTOR_TESTS_IMAGE_ZIP_FIXTURES_H
#define KOVRELINJECTOR_TESTS_IMAGE_ZIP_FIXTURES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "executable_like.h"
#include "image/datafile.h"
#include "image/deflater.h"
#include "image/discimage.h"
#include "image/injection.h"
#include "image/zipwriter.h"
#include "memory_streams.h"
#include "rom/bigendian.h"

namespace kovrel::testing {

class SparseZip : public ZipSink {
 public:
  // Repeated writes of up to this many bytes in all are kept; larger ones leave a hole.
  static constexpr std::uint64_t kKept = std::uint64_t{1} << 20;

  explicit SparseZip(std::uint64_t capacity = ~std::uint64_t{0}) : capacity_(capacity) {}

  Result write(const unsigned char* src, std::size_t size) override {
    writes.push_back(end_);
    if (size > capacity_ - end_) {
      keep(src, static_cast<std::size_t>(capacity_ - end_));
      return full();
    }
    keep(src, size);
    return {};
  }
  Result writeRepeated(const unsigned char* block, std::size_t size, std::uint64_t count) override {
    if (size * count <= kKept) {
      return Sink::writeRepeated(block, size, count);
    }
    writes.push_back(end_);
    if (size * count > capacity_ - end_) {
      return full();
    }
    end_ += size * count;
    return {};
  }
  Result writePiece(const DeflatedPiece& piece) override {
    pieces.push_back(&piece);
    return write(piece.bytes.data(), piece.bytes.size());
  }

  std::uint64_t size() const { return end_; }
  // The `size` bytes at `offset`, where they were kept.
  std::optional<Bytes> at(std::uint64_t offset, std::size_t size) const {
    auto segment = kept.upper_bound(offset);
    if (segment == kept.begin()) {
      return std::nullopt;
    }
    --segment;
    const std::uint64_t from = offset - segment->first;
    if (from + size > segment->second.size()) {
      return std::nullopt;
    }
    const auto begin = segment->second.begin() + static_cast<std::ptrdiff_t>(from);
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(size));
  }
  // An archive with no hole, whole.
  Bytes whole() const { return at(0, static_cast<std::size_t>(end_)).value_or(Bytes{}); }

  std::map<std::uint64_t, Bytes> kept;       // by offset, a write joined to the one before it
  std::vector<std::uint64_t> writes;         // where each call began
  std::vector<const DeflatedPiece*> pieces;  // every piece written
  std::optional<std::size_t> failed;         // the first write that failed, of `writes`

 private:
  Result full() {
    if (!failed) {
      failed = writes.size() - 1;
    }
    return {Status::writeError, ENOSPC};
  }
  void keep(const unsigned char* src, std::size_t size) {
    if (kept.empty() || kept.rbegin()->first + kept.rbegin()->second.size() != end_) {
      kept[end_];
    }
    Bytes& last = kept.rbegin()->second;
    last.insert(last.end(), src, src + size);
    end_ += size;
  }

  std::uint64_t capacity_;
  std::uint64_t end_ = 0;
};

// The records of an archive, as a reader finds them: the end records, the central directory
// and, for each entry, its local header and data descriptor.
struct ZipEntry {
  std::string name;
  std::uint16_t versionNeeded = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t crc = 0;
  std::uint64_t packedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localOffset = 0;
  std::uint64_t dataOffset = 0;
  bool zip64Local = false;  // the local header has ZIP64's sizes
};

struct ZipDirectory {
  bool zip64End = false;
  std::uint64_t count16 = 0;  // the classic end record's fields, as they stand
  std::uint64_t directorySize32 = 0;
  std::uint64_t directoryOffset32 = 0;
  std::uint64_t directoryOffset = 0;
  std::vector<ZipEntry> entries;
};

class ZipReader {
 public:
  explicit ZipReader(const SparseZip& zip) : zip_(zip) {}

  // Every record checked against the others; nullopt, with the failures said, where one is
  // missing or does not agree.
  std::optional<ZipDirectory> read() {
    constexpr std::size_t kEnd = 22;
    constexpr std::size_t kLocator = 20;
    ZipDirectory d;
    const std::uint64_t endAt = zip_.size() - kEnd;
    const std::optional<Bytes> end = field(endAt, kEnd, 0x06054B50);
    if (!end) {
      return std::nullopt;
    }
    d.count16 = readLe(&(*end)[10], 2);
    d.directorySize32 = readLe(&(*end)[12], 4);
    d.directoryOffset32 = readLe(&(*end)[16], 4);
    std::uint64_t count = d.count16;
    std::uint64_t directorySize = d.directorySize32;
    d.directoryOffset = d.directoryOffset32;
    const std::optional<Bytes> locator = zip_.at(endAt - kLocator, kLocator);
    d.zip64End = locator && readLe(locator->data(), 4) == 0x07064B50;
    if (d.zip64End) {
      const std::uint64_t recordAt = readLe(&(*locator)[8], 8);
      EXPECT_EQ(recordAt + 56, endAt - kLocator) << "the ZIP64 end record is right before";
      const std::optional<Bytes> record = field(recordAt, 56, 0x06064B50);
      if (!record) {
        return std::nullopt;
      }
      EXPECT_EQ(readLe(&(*record)[4], 8), 44U);
      EXPECT_EQ(readLe(&(*record)[24], 8), readLe(&(*record)[32], 8));
      count = readLe(&(*record)[32], 8);
      directorySize = readLe(&(*record)[40], 8);
      d.directoryOffset = readLe(&(*record)[48], 8);
    }
    EXPECT_EQ(d.directoryOffset + directorySize, d.zip64End ? endAt - kLocator - 56 : endAt);
    std::uint64_t at = d.directoryOffset;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::optional<ZipEntry> entry = central(at);
      if (!entry || !local(*entry)) {
        ADD_FAILURE() << "entry " << i;
        return std::nullopt;
      }
      d.entries.push_back(std::move(*entry));
    }
    EXPECT_EQ(at, d.directoryOffset + directorySize);
    return d;
  }

 private:
  std::optional<Bytes> field(std::uint64_t offset, std::size_t size, std::uint32_t signature) {
    std::optional<Bytes> bytes = zip_.at(offset, size);
    if (!bytes || readLe(bytes->data(), 4) != signature) {
      ADD_FAILURE() << "no record " << std::hex << signature << " at " << std::dec << offset;
      return std::nullopt;
    }
    return bytes;
  }

  // ZIP64's extra field gives, in order, the fields whose own value is the place holder.
  static bool zip64Fields(const Bytes& extra, std::vector<std::uint64_t*> fields) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
      const std::uint64_t id = readLe(&extra[at], 2);
      const std::size_t size = static_cast<std::size_t>(readLe(&extra[at + 2], 2));
      if (id == 1) {
        std::size_t next = at + 4;
        for (std::uint64_t* value : fields) {
          if (*value == 0xFFFFFFFF) {
            if (next + 8 > at + 4 + size) {
              return false;
            }
            *value = readLe(&extra[next], 8);
            next += 8;
          }
        }
        return next == at + 4 + size;
      }
      at += 4 + size;
    }
    return std::all_of(fields.begin(), fields.end(),
                       [](const std::uint64_t* value) { return *value != 0xFFFFFFFF; });
  }

  std::optional<ZipEntry> central(std::uint64_t& at) {
    const std::optional<Bytes> fixed = field(at, 46, 0x02014B50);
    if (!fixed) {
      return std::nullopt;
    }
    const Bytes& h = *fixed;
    ZipEntry e;
    e.versionNeeded = static_cast<std::uint16_t>(readLe(&h[6], 2));
    e.flags = static_cast<std::uint16_t>(readLe(&h[8], 2));
    e.method = static_cast<std::uint16_t>(readLe(&h[10], 2));
    e.time = static_cast<std::uint16_t>(readLe(&h[12], 2));
    e.date = static_cast<std::uint16_t>(readLe(&h[14], 2));
    e.crc = static_cast<std::uint32_t>(readLe(&h[16], 4));
    e.packedSize = readLe(&h[20], 4);
    e.size = readLe(&h[24], 4);
    e.localOffset = readLe(&h[42], 4);
    const auto nameSize = static_cast<std::size_t>(readLe(&h[28], 2));
    const auto extraSize = static_cast<std::size_t>(readLe(&h[30], 2));
    const auto commentSize = static_cast<std::size_t>(readLe(&h[32], 2));
    const std::optional<Bytes> name = zip_.at(at + 46, nameSize);
    const std::optional<Bytes> extra = zip_.at(at + 46 + nameSize, extraSize);
    if (!name || !extra || !zip64Fields(*extra, {&e.size, &e.packedSize, &e.localOffset})) {
      ADD_FAILURE() << "central header at " << at;
      return std::nullopt;
    }
    e.name.assign(name->begin(), name->end());
    at += 46 + nameSize + extraSize + commentSize;
    return e;
  }

  bool local(ZipEntry& e) {
    const std::optional<Bytes> fixed = field(e.localOffset, 30, 0x04034B50);
    if (!fixed) {
      return false;
    }
    const Bytes& h = *fixed;
    const auto nameSize = static_cast<std::size_t>(readLe(&h[26], 2));
    const auto extraSize = static_cast<std::size_t>(readLe(&h[28], 2));
    const std::optional<Bytes> name = zip_.at(e.localOffset + 30, nameSize);
    const std::optional<Bytes> extra = zip_.at(e.localOffset + 30 + nameSize, extraSize);
    std::uint64_t packed = readLe(&h[18], 4);
    std::uint64_t size = readLe(&h[22], 4);
    e.zip64Local = packed == 0xFFFFFFFF;
    if (!name || !extra || !zip64Fields(*extra, {&size, &packed})) {
      return false;
    }
    EXPECT_EQ(std::string(name->begin(), name->end()), e.name);
    EXPECT_EQ(readLe(&h[4], 2), e.versionNeeded);
    EXPECT_EQ(readLe(&h[6], 2), e.flags);
    EXPECT_EQ(readLe(&h[8], 2), e.method);
    EXPECT_EQ(readLe(&h[10], 4), std::uint64_t{e.time} | std::uint64_t{e.date} << 16);
    // Bit 3: the CRC-32 and the sizes come after the data.
    EXPECT_EQ(readLe(&h[14], 4), 0U);
    EXPECT_EQ(packed, 0U);
    EXPECT_EQ(size, 0U);
    e.dataOffset = e.localOffset + 30 + nameSize + extraSize;
    const std::size_t sizeBytes = e.zip64Local ? 8 : 4;
    const std::optional<Bytes> descriptor =
        field(e.dataOffset + e.packedSize, 8 + 2 * sizeBytes, 0x08074B50);
    if (!descriptor) {
      return false;
    }
    EXPECT_EQ(readLe(&(*descriptor)[4], 4), e.crc) << e.name;
    EXPECT_EQ(readLe(&(*descriptor)[8], sizeBytes), e.packedSize) << e.name;
    EXPECT_EQ(readLe(&(*descriptor)[8 + sizeBytes], sizeBytes), e.size) << e.name;
    return true;
  }

  const SparseZip& zip_;
};

// The data file held in memory and read 16 bytes at a time, so that the reader buffers little
// and a chunk reaches the member by transferFrom, but for its first bytes; each run of bytes
// transferred is deflated the first time and found again by its offset.
class CachedChunks : public PieceCache {
 public:
  CachedChunks(Bytes datafile, Codec& codec)
      : bytes_(datafile), file_(std::move(datafile), 16, kNever, true), codec_(codec) {}

  MemorySource& file() { return file_; }
  void rewind() { file_.seekTo(0); }
  std::size_t made() const { return pieces_.size(); }

  const DeflatedPiece* find(Source& source, std::uint64_t size) override {
    if (&source != &file_) {
      return nullptr;
    }
    const std::size_t at = file_.consumed();
    size = std::min<std::uint64_t>(size, bytes_.size() - at);
    if (size == 0) {
      return nullptr;
    }
    auto [piece, fresh] = pieces_.try_emplace({at, size});
    if (fresh) {
      piece->second = deflate(&bytes_[at], static_cast<std::size_t>(size), codec_);
    }
    return &piece->second;
  }
  void skip(Source& source, const DeflatedPiece& piece) override {
    EXPECT_EQ(source.seekTo(file_.consumed() + piece.size), 0);
  }

 private:
  Bytes bytes_;
  MemorySource file_;
  Codec& codec_;
  std::map<std::pair<std::size_t, std::uint64_t>, DeflatedPiece> pieces_;
};

// A fixed time for every member the tests write: 2024-05-17 13:45:30.
inline DosTime testTime() {
  return DosTime::of(2024, 5, 17, 13, 45, 30);
}

// An archive past 4 GiB: a member of 5 GiB, stored (its bytes a block written many times
// over), then a small one whose local header is past 4 GiB, then the directory.
struct Zip64Archive {
  static constexpr std::uint64_t kBigSize = std::uint64_t{5} << 30;
  static constexpr std::size_t kBlock = 65536;
  static constexpr const char* kSmallText = "written past the fourth gibibyte\n";

  static Bytes block() { return pattern(kBlock, 3); }

  static void write(SparseZip& out, Codec& codec) {
    ZipWriter zip(out, codec);
    const Bytes big = block();
    const std::string small = kSmallText;
    ASSERT_TRUE(zip.beginMember("big.bin", testTime(), kBigSize).ok());
    ASSERT_TRUE(zip.member().writeRepeated(big.data(), big.size(), kBigSize / kBlock).ok());
    ASSERT_TRUE(zip.endMember().ok());
    ASSERT_TRUE(zip.beginMember("small.txt", testTime(), small.size()).ok());
    ASSERT_TRUE(zip.member()
                    .write(reinterpret_cast<const unsigned char*>(small.data()), small.size())
                    .ok());
    ASSERT_TRUE(zip.endMember().ok());
    ASSERT_TRUE(zip.finish().ok());
  }
};

// Inputs for images: a data file of executable-like chunks and a ROM that fills part of the
// ROM area, so that its members hold stored bytes, a run and pieces.
struct ImageInputs {
  static constexpr std::int32_t kChunks[3] = {150000, 40000, 90000};
  static constexpr std::size_t kRomSize = 300000;

  static Bytes datafile() {
    Bytes bytes = headerBytes(kChunks[0], kChunks[1], kChunks[2], {1, 2, 0, 5});
    const Bytes body =
        ExecutableLike::make(static_cast<std::size_t>(kChunks[0]) + kChunks[1] + kChunks[2], 7);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
  }
  static Bytes rom() { return pattern(kRomSize, 5); }
  static DiscImage::Identity disc() {
    return {{'G', 'K', 'V', 'E', '0', '1'}, "Kovrel", Region::europe, {}, {}, {}};
  }
};

// An image written into a member, through the cache, as the page will write them; the first
// failure is returned, from inject or from the writer.
inline Result writeImageMember(ZipWriter& zip, CachedChunks& chunks, const std::string& name,
                               const DiscImage::Identity* disc,
                               std::optional<Injection>* done = nullptr) {
  chunks.rewind();
  DataFile datafile(chunks.file());
  MemorySource rom(ImageInputs::rom());
  if (const Result r = zip.beginMember(name, testTime(), 0); !r.ok()) {
    return r;
  }
  const Injection injection = inject(datafile, rom, zip.member(), disc);
  if (done != nullptr) {
    *done = injection;
  }
  if (injection.failure) {
    return injection.failure->result;
  }
  return zip.endMember();
}

// Images written through one cache, as the page will write a collection: two DOLs, then a disc
// image; and the image inject writes of the same inputs into memory, a disc image where the
// name asks for one.
struct ImageArchive {
  static constexpr const char* kNames[] = {"first.dol", "second.dol", "third.iso"};

  static void write(SparseZip& out, Codec& codec, CachedChunks& chunks) {
    ZipWriter zip(out, codec, &chunks);
    const DiscImage::Identity identity = ImageInputs::disc();
    for (const std::string name : kNames) {
      ASSERT_TRUE(
          writeImageMember(zip, chunks, name, namesDiscImage(name) ? &identity : nullptr).ok());
    }
    ASSERT_TRUE(zip.finish().ok());
  }

  static Bytes image(const std::string& name) {
    const DiscImage::Identity identity = ImageInputs::disc();
    MemorySource file(ImageInputs::datafile());
    DataFile datafile(file);
    MemorySource rom(ImageInputs::rom());
    MemorySink out;
    EXPECT_FALSE(inject(datafile, rom, out, namesDiscImage(name) ? &identity : nullptr).failure);
    return out.data;
  }
};

}  // namespace kovrel::testing

#endif
