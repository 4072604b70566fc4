// The ZIP writer's archives read by others, natively: zlib inflates members written every way
// to their bytes; Python's zipfile, Info-ZIP's unzip and 7-Zip read the archive past 4 GiB (its
// holes left as holes of a sparse file) and a collection of 70,000 members. A reader that is not
// installed is passed over, and the test skipped where none is.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "executable_like.h"
#include "image/deflater.h"
#include "image/zipwriter.h"
#include "memory_streams.h"
#include "rom/zlibcodec.h"
#include "zip_fixtures.h"
#include "zlib_support.h"

namespace kovrel {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::CachedChunks;
using testing::ExecutableLike;
using testing::ImageInputs;
using testing::imageOf;
using testing::inflateRaw;
using testing::pattern;
using testing::SparseZip;
using testing::testTime;
using testing::writeImageMember;
using testing::Zip64Archive;
using testing::ZipDirectory;
using testing::ZipEntry;
using testing::ZipReader;
using testing::zlibCrc;
using testing::zlibRepeated;

Bytes memberData(const SparseZip& zip, const ZipEntry& entry) {
  return inflateRaw(
      zip.at(entry.dataOffset, static_cast<std::size_t>(entry.packedSize)).value_or(Bytes{}));
}

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// One call into a member: bytes written, a block written `count` times, or a piece.
struct Step {
  enum class Kind { write, repeated, piece } kind;
  Bytes bytes;
  std::uint64_t count = 1;
};

TEST(ZipMember, InflatesToWhatWasWrittenEveryWay) {
  using Kind = Step::Kind;
  const Bytes fill(4096, 0xFF);
  const Bytes code = ExecutableLike::make(50000, 4);
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"bytes", {{Kind::write, bytesOf("kovrel")}}},
      {"bytes past a stored block",
       {{Kind::write, pattern(70000, 1)}, {Kind::write, pattern(70000, 2)}}},
      // Long enough for the run's zero bytes to be written as a block many times over.
      {"a ROM, its fill, and bytes of the fill's value after",
       {{Kind::write, pattern(3000, 3)},
        {Kind::repeated, fill, 1100},
        {Kind::write, Bytes(1000, 0xFF)},
        {Kind::write, {0xFF, 0xFF, 0x00, 0x01}}}},
      {"a run too short for its own block",
       {{Kind::write, bytesOf("a")},
        {Kind::repeated, Bytes(16, 0), 1},
        {Kind::write, bytesOf("b")}}},
      {"runs of two values", {{Kind::repeated, fill, 2}, {Kind::repeated, Bytes(4096, 0), 3}}},
      {"blocks repeated, large and small",
       {{Kind::repeated, pattern(4096, 4), 20}, {Kind::repeated, pattern(3, 5), 1000}}},
      {"pieces between bytes",
       {{Kind::write, bytesOf("head")},
        {Kind::piece, code},
        {Kind::piece, code},
        {Kind::write, bytesOf("tail")},
        {Kind::piece, {}}}},
      {"a run after a piece", {{Kind::piece, code}, {Kind::repeated, fill, 10}}},
  };
  ZlibCodec codec;
  std::deque<DeflatedPiece> pieces;  // they outlive the writer
  SparseZip out;
  ZipWriter zip(out, codec);
  std::vector<Bytes> expected;
  for (const Case& c : cases) {
    ASSERT_TRUE(zip.beginMember(c.what, testTime(), 0).ok());
    Bytes plain;
    for (const Step& step : c.steps) {
      Result r;
      switch (step.kind) {
        case Kind::write:
          r = zip.member().write(step.bytes.data(), step.bytes.size());
          break;
        case Kind::repeated:
          r = zip.member().writeRepeated(step.bytes.data(), step.bytes.size(), step.count);
          break;
        case Kind::piece:
          pieces.push_back(deflate(step.bytes.data(), step.bytes.size(), codec));
          r = zip.member().writePiece(pieces.back());
          break;
      }
      ASSERT_TRUE(r.ok()) << c.what;
      for (std::uint64_t i = 0; i < step.count; ++i) {
        plain.insert(plain.end(), step.bytes.begin(), step.bytes.end());
      }
    }
    ASSERT_TRUE(zip.endMember().ok());
    expected.push_back(plain);
  }
  ASSERT_TRUE(zip.finish().ok());
  const std::optional<ZipDirectory> read = ZipReader(out).read();
  ASSERT_TRUE(read);
  ASSERT_EQ(read->entries.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const ZipEntry& e = read->entries[i];
    EXPECT_EQ(memberData(out, e), expected[i]);
    EXPECT_EQ(e.crc, zlibCrc(expected[i]));
    EXPECT_EQ(e.size, expected[i].size());
  }
}

TEST(ZipMember, HoldsTheImageInjectWrites) {
  const DiscImage::Identity disc = ImageInputs::disc();
  ZlibCodec codec;
  CachedChunks chunks(ImageInputs::datafile(), codec);
  SparseZip out;
  ZipWriter zip(out, codec, &chunks);
  ASSERT_TRUE(writeImageMember(zip, chunks, "game.dol", nullptr).ok());
  ASSERT_TRUE(writeImageMember(zip, chunks, "game.iso", &disc).ok());
  ASSERT_TRUE(zip.finish().ok());
  const std::optional<ZipDirectory> read = ZipReader(out).read();
  ASSERT_TRUE(read);
  ASSERT_EQ(read->entries.size(), 2U);
  EXPECT_EQ(memberData(out, read->entries[0]), imageOf(nullptr));
  EXPECT_EQ(memberData(out, read->entries[1]), imageOf(&disc));
}

bool installed(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Folder {
 public:
  explicit Folder(const std::string& name)
      : path_(fs::temp_directory_path() /
              ("kovrel-" + name + "-" + std::to_string(static_cast<long>(::getpid())))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// The kept bytes at their offsets; what was only counted stays a hole.
void writeSparse(const SparseZip& zip, const std::string& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  for (const auto& [offset, bytes] : zip.kept) {
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  ASSERT_TRUE(file.good());
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good());
}

Bytes readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

TEST(ZipReaders, ReadTheArchivePastFourGiB) {
  const bool python = installed("python3");
  const bool unzip = installed("unzip");
  const bool sevenZip = installed("7z");
  if (!python && !unzip && !sevenZip) {
    GTEST_SKIP() << "none of python3, unzip and 7z is installed";
  }
  ZlibCodec codec;
  SparseZip out;
  Zip64Archive::write(out, codec);
  const std::optional<ZipDirectory> read = ZipReader(out).read();
  ASSERT_TRUE(read);
  // The big member's CRC-32 as zlib combines it.
  const Bytes block = Zip64Archive::block();
  EXPECT_EQ(read->entries[0].crc,
            zlibRepeated(zlibCrc(block), block.size(), Zip64Archive::kBigSize / block.size()));

  const Folder folder("zip64");
  const std::string zip = folder / "past4GiB.zip";
  const std::string small = folder / "small.txt";
  writeSparse(out, zip);
  writeFile(small, bytesOf(Zip64Archive::kSmallText));
  if (python) {
    const std::string script = folder / "read.py";
    writeFile(script, bytesOf(R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert [(i.filename, i.file_size) for i in z.infolist()] == [
    ('big.bin', 5 << 30), ('small.txt', int(sys.argv[3]))], z.infolist()
assert z.getinfo('small.txt').header_offset > 1 << 32
assert z.read('small.txt') == open(sys.argv[2], 'rb').read()
)"));
    EXPECT_EQ(run("python3 " + script + " " + zip + " " + small + " " +
                  std::to_string(std::string(Zip64Archive::kSmallText).size())),
              0);
  }
  if (unzip) {
    EXPECT_EQ(run("unzip -p " + zip + " small.txt >" + folder / "unzip.txt"), 0);
    EXPECT_EQ(readFile(folder / "unzip.txt"), bytesOf(Zip64Archive::kSmallText));
  }
  if (sevenZip) {
    EXPECT_EQ(run("7z e -so " + zip + " small.txt >" + folder / "7z.txt" + " 2>/dev/null"), 0);
    EXPECT_EQ(readFile(folder / "7z.txt"), bytesOf(Zip64Archive::kSmallText));
  }
}

constexpr std::size_t kMembers = 70000;

std::string memberName(std::size_t i) {
  char name[64];
  std::snprintf(name, sizeof name,
                i % 7 == 0 ? "collection/ゲーム-%05zu.txt" : "collection/%05zu.txt", i);
  return name;
}

// Its lines, then a run (a block of its own from 256 bytes on), and every thousandth the piece.
TEST(ZipReaders, TestACollectionOf70000Members) {
  const bool python = installed("python3");
  const bool unzip = installed("unzip");
  const bool sevenZip = installed("7z");
  if (!python && !unzip && !sevenZip) {
    GTEST_SKIP() << "none of python3, unzip and 7z is installed";
  }
  ZlibCodec codec;
  const Bytes code = ExecutableLike::make(20000, 5);
  const DeflatedPiece piece = deflate(code.data(), code.size(), codec);
  SparseZip out;
  ZipWriter zip(out, codec);
  for (std::size_t i = 0; i < kMembers; ++i) {
    ASSERT_TRUE(zip.beginMember(memberName(i), testTime(), 0).ok());
    std::string lines;
    for (std::size_t k = 0; k < i % 5 + 1; ++k) {
      lines += std::to_string(i) + "\n";
    }
    ASSERT_TRUE(zip.member()
                    .write(reinterpret_cast<const unsigned char*>(lines.data()), lines.size())
                    .ok());
    const auto value = static_cast<unsigned char>(i % 256);
    ASSERT_TRUE(zip.member().writeRepeated(&value, 1, i % 600).ok());
    if (i % 1000 == 0) {
      ASSERT_TRUE(zip.member().writePiece(piece).ok());
    }
    ASSERT_TRUE(zip.endMember().ok());
  }
  ASSERT_TRUE(zip.finish().ok());
  const std::optional<ZipDirectory> read = ZipReader(out).read();
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->zip64End);
  EXPECT_EQ(read->count16, 0xFFFFU);
  ASSERT_EQ(read->entries.size(), kMembers);

  const Folder folder("collection");
  const std::string path = folder / "collection.zip";
  writeFile(path, out.whole());
  if (python) {
    const std::string script = folder / "read.py";
    writeFile(folder / "piece.bin", code);
    writeFile(script, bytesOf(R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
piece = open(sys.argv[2], 'rb').read()
assert z.testzip() is None
infos = z.infolist()
assert len(infos) == 70000, len(infos)
for i, info in enumerate(infos):
    name = ('collection/ゲーム-%05d.txt' if i % 7 == 0 else 'collection/%05d.txt') % i
    assert info.filename == name, (info.filename, name)
    data = (('%d\n' % i) * (i % 5 + 1)).encode() + bytes([i % 256]) * (i % 600)
    assert z.read(info) == data + (piece if i % 1000 == 0 else b''), name
)"));
    EXPECT_EQ(run("python3 " + script + " " + path + " " + folder / "piece.bin"), 0);
  }
  if (unzip) {
    EXPECT_EQ(run("unzip -tqq " + path), 0);
  }
  if (sevenZip) {
    EXPECT_EQ(run("7z t " + path + " >" + folder / "7z.log"), 0);
  }
}

}  // namespace
}  // namespace kovrel
