// The ZIP writer's archives read by others, natively: zlib inflates members written every way
// to their bytes; Python's zipfile, Info-ZIP's unzip and 7-Zip read the archive past 4 GiB (its
// holes left as holes of a sparse file) and a collection of 70,000 members. A reader that is not
// installed is passed over, and the test skipped where none is.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "executable_like.h"
#include "image/deflater.h"
#include "image/zipwriter.h"
#include "memory_streams.h"
#include "rom/archive/zlibcodec.h"
#include "zip_fixtures.h"
#include "zlib_support.h"

namespace kovrel {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::CachedChunks;
using testing::ExecutableLike;
using testing::ImageArchive;
using testing::ImageInputs;
using testing::inflateRaw;
using testing::pattern;
using testing::SparseZip;
using testing::testTime;
using testing::Zip64Archive;
using testing::ZipDirectory;
using testing::ZipEntry;
using testing::ZipReader;
using testing::zlibCrc;
using testing::zlibRepeated;

// Takes the packed bytes from where ZipReader found them, past the local header's name and extra
// field. It gives nullopt where SparseZip left a hole in that range. The entry's method is not
// looked at, so this is only for members that are deflated.
std::optional<Bytes> memberData(const SparseZip& zip, const ZipEntry& entry) {
  const std::optional<Bytes> packed =
      zip.at(entry.dataOffset, static_cast<std::size_t>(entry.packedSize));
  return packed ? inflateRaw(*packed) : std::nullopt;
}

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// One call into a member: bytes written, a block written `count` times, or a piece.
struct Step {
  enum class Kind { write, repeated, piece } kind;
  Bytes bytes;
  // Only a repeated step passes this to the writer, but the expected bytes are built from it for
  // every kind, so it has to stay 1 for the others.
  std::uint64_t count = 1;
};

// All the cases go into one archive through one writer, so a bit or a checksum carried over from
// one member into the next would show as well.
TEST(ZipMember, InflatesToWhatWasWrittenEveryWay) {
  using Kind = Step::Kind;
  const Bytes fill(4096, 0xFF);
  const Bytes code = ExecutableLike::make(50000, 4);
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // The sizes are chosen for the edges: 70000 bytes are more than the 65535 a deflate stored block
  // can hold, and 1100 times 4096 bytes of fill make a run of 4505600. The first case writes
  // nothing and must still give a member that inflates to no bytes.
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
  // A deque leaves its elements in place when it grows. SparseZip::writePiece keeps addresses of
  // pieces, which a growing vector would leave dangling.
  std::deque<DeflatedPiece> pieces;  // they outlive the writer
  SparseZip out;
  ZipWriter zip(out, codec);
  std::vector<Bytes> expected;
  for (const Case& c : cases) {
    // The size given is 0 even where data follows; the sizes compared at the end are those the
    // reader finds in the records.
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
  // ZipReader starts from the end record in the last 22 bytes, so nothing can be read back before
  // the archive is finished.
  ASSERT_TRUE(zip.finish().ok());
  const std::optional<ZipDirectory> directory = ZipReader(out).read();
  ASSERT_TRUE(directory);
  // Fatal, because the entries are indexed by case below; they stand in the order the members were
  // begun.
  ASSERT_EQ(directory->entries.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const ZipEntry& e = directory->entries[i];
    EXPECT_EQ(memberData(out, e), expected[i]);
    // The reader has only compared the directory's CRC-32 with the descriptor's, which could agree
    // and both be wrong; this one is computed from the plain bytes.
    EXPECT_EQ(e.crc, zlibCrc(expected[i]));
    EXPECT_EQ(e.size, expected[i].size());
  }
}

// The expected image is what inject writes straight into memory, with neither writer nor cache.
// The first two names have the same inputs, so the second DOL can be made from pieces the first
// left in the cache.
TEST(ZipMember, HoldsTheImageInjectWrites) {
  ZlibCodec codec;
  CachedChunks chunks(ImageInputs::datafile(), codec);
  SparseZip out;
  ImageArchive::write(out, codec, chunks);
  const std::optional<ZipDirectory> directory = ZipReader(out).read();
  ASSERT_TRUE(directory);
  ASSERT_EQ(directory->entries.size(), std::size(ImageArchive::kNames));
  for (const ZipEntry& e : directory->entries) {
    EXPECT_EQ(memberData(out, e), ImageArchive::image(e.name)) << e.name;
  }
}

// Whether `tool` is on PATH.
bool installed(const std::string& tool) {
  // An unset PATH gives a null pointer, which is read as an empty list: no tool is found.
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (::access((fs::path(folder) / tool).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

// The readers run on files in a folder of the test's own; those not installed are passed over.
class ZipReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!python_ && !unzip_ && !sevenZip_) {
      GTEST_SKIP() << "none of python3, unzip and 7z is installed";
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name and the process id keep tests that run at the same time out of each other's
    // files.
    folder_ = fs::temp_directory_path() / ("kovrel-" + std::string(test->name()) + "-" +
                                           std::to_string(static_cast<long>(::getpid())));
    // A process id can come round again, so a folder left by a run that was cut short is cleared
    // first.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  // This runs after a skip too; folder_ is then still empty and there is nothing to remove.
  void TearDown() override { fs::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  void write(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a reader is started on it.
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    // A file that cannot be opened reads as an empty string, so missing output shows up as a plain
    // mismatch.
    std::ifstream file(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // The reader's exit status, or -1 where it did not start; what it printed is in `output`
  // and err.txt.
  int runReader(std::vector<std::string> argv, const std::string& output = "out.txt") const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    constexpr int kWritten = O_WRONLY | O_CREAT | O_TRUNC;
    // A reader that stops to ask something gets the end of input at once instead of hanging the
    // test.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path(output).c_str(), kWritten, 0644);
    // Each run truncates err.txt, so it has to be read before the next reader starts.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, path("err.txt").c_str(), kWritten,
                                     0644);
    // The pointers lead into argv's own strings, which is why argv is taken by value: posix_spawnp
    // wants writable char pointers, ended by a null one.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (std::string& arg : argv) {
      args.push_back(arg.data());
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The process id means something only when the start succeeded, so that is tested before
    // waiting.
    if (started != 0 || ::waitpid(pid, &status, 0) != pid) {
      return -1;
    }
    // A reader killed by a signal has no exit status and gives -1 as well.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const bool python_ = installed("python3");
  const bool unzip_ = installed("unzip");
  const bool sevenZip_ = installed("7z");
  fs::path folder_;
};

// The kept bytes at their offsets; what was only counted stays a hole.
void writeSparse(const SparseZip& zip, const std::string& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // The map goes by offset, so each seek moves forward; the gap it passes over reads as zero
  // bytes.
  for (const auto& [offset, bytes] : zip.kept) {
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  ASSERT_TRUE(file.good());
}

std::string textOf(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(ZipReaders, ReadTheArchivePastFourGiB) {
  ZlibCodec codec;
  SparseZip out;
  Zip64Archive::write(out, codec);
  const std::optional<ZipDirectory> directory = ZipReader(out).read();
  ASSERT_TRUE(directory);
  // The big member's CRC-32 as zlib combines it.
  const Bytes block = Zip64Archive::block();
  // The 5 GiB are 81920 blocks of 65536 bytes. The checksum is joined from the block's own, since
  // the member's data was only counted and cannot be read back.
  EXPECT_EQ(directory->entries[0].crc,
            zlibRepeated(zlibCrc(block), block.size(), Zip64Archive::kBigSize / block.size()));

  const std::string small = Zip64Archive::kSmallText;
  writeSparse(out, path("past4GiB.zip"));
  write("small.txt", small);
  if (python_) {
    // Only small.txt is read in full: big.bin's data is a hole here, so its zero bytes would not
    // match its CRC-32. The header offset past 1 << 32 shows that the reader took it from the
    // ZIP64 field.
    write("read.py", R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert [(i.filename, i.file_size) for i in z.infolist()] == [
    ('big.bin', 5 << 30), ('small.txt', int(sys.argv[3]))], z.infolist()
assert z.getinfo('small.txt').header_offset > 1 << 32
assert z.read('small.txt') == open(sys.argv[2], 'rb').read()
)");
    // A failed assert ends Python with a status other than 0 and its traceback in err.txt.
    EXPECT_EQ(runReader({"python3", path("read.py"), path("past4GiB.zip"), path("small.txt"),
                         std::to_string(small.size())}),
              0)
        << read("err.txt");
  }
  if (unzip_) {
    // With -p unzip prints the member's bytes and nothing else, so the output can be compared
    // whole.
    EXPECT_EQ(runReader({"unzip", "-p", path("past4GiB.zip"), "small.txt"}, "unzip.txt"), 0);
    EXPECT_EQ(read("unzip.txt"), small);
  }
  if (sevenZip_) {
    EXPECT_EQ(runReader({"7z", "e", "-so", path("past4GiB.zip"), "small.txt"}, "7z.txt"), 0);
    EXPECT_EQ(read("7z.txt"), small);
  }
}

// More than the 65535 members that the classic end record's 16-bit count can express.
constexpr std::size_t kMembers = 70000;

std::string memberName(std::size_t i) {
  std::string number = std::to_string(i);
  // Pads to five digits, so i must stay below 100000 or the subtraction would wrap. Member 7 is
  // collection/ゲーム-00007.txt and member 8 is collection/00008.txt; the Python script below repeats
  // this rule and has to change with it.
  number.insert(0, 5 - number.size(), '0');
  return (i % 7 == 0 ? "collection/ゲーム-" : "collection/") + number + ".txt";
}

// Its lines, then a run (a block of its own from 256 bytes on), and every thousandth the piece.
TEST_F(ZipReaders, TestACollectionOf70000Members) {
  ZlibCodec codec;
  const Bytes code = ExecutableLike::make(20000, 5);
  const DeflatedPiece piece = deflate(code.data(), code.size(), codec);
  SparseZip out;
  ZipWriter zip(out, codec);
  for (std::size_t i = 0; i < kMembers; ++i) {
    ASSERT_TRUE(zip.beginMember(memberName(i), testTime(), 0).ok());
    std::string lines;
    // Member 1234 gets five lines of "1234", then 34 bytes of value 210, and no piece.
    for (std::size_t k = 0; k < i % 5 + 1; ++k) {
      lines += std::to_string(i) + "\n";
    }
    ASSERT_TRUE(zip.member()
                    .write(reinterpret_cast<const unsigned char*>(lines.data()), lines.size())
                    .ok());
    const auto value = static_cast<unsigned char>(i % 256);
    // The count is 0 for every 600th member, so an empty run must be accepted and add nothing.
    ASSERT_TRUE(zip.member().writeRepeated(&value, 1, i % 600).ok());
    if (i % 1000 == 0) {
      ASSERT_TRUE(zip.member().writePiece(piece).ok());
    }
    ASSERT_TRUE(zip.endMember().ok());
  }
  ASSERT_TRUE(zip.finish().ok());
  const std::optional<ZipDirectory> directory = ZipReader(out).read();
  ASSERT_TRUE(directory);
  EXPECT_TRUE(directory->zip64End);
  // The 16-bit count holds the place holder; the 70000 entries checked next were counted from the
  // ZIP64 end record.
  EXPECT_EQ(directory->count16, 0xFFFFU);
  ASSERT_EQ(directory->entries.size(), kMembers);

  // whole() gives no bytes if the archive has a hole; the runs here are at most 599 bytes, far
  // below what SparseZip stops keeping.
  write("collection.zip", textOf(out.whole()));
  if (python_) {
    write("piece.bin", textOf(code));
    // testzip reads every member against its CRC-32 and returns the first bad name, or None. The
    // loop then rebuilds each member's name and bytes from its index alone.
    write("read.py", R"(import sys, zipfile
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
)");
    EXPECT_EQ(runReader({"python3", path("read.py"), path("collection.zip"), path("piece.bin")}), 0)
        << read("err.txt");
  }
  if (unzip_) {
    EXPECT_EQ(runReader({"unzip", "-tqq", path("collection.zip")}), 0) << read("out.txt");
    // Names as they were written, UTF-8 ones among them, not taken for code page 437.
    EXPECT_EQ(runReader({"unzip", "-Z1", path("collection.zip")}), 0);
    const std::string names = read("out.txt");
    // Cuts the listing after its second line: member 0 has a UTF-8 name and member 1 a plain one.
    EXPECT_EQ(names.substr(0, names.find('\n', names.find('\n') + 1) + 1),
              "collection/ゲーム-00000.txt\ncollection/00001.txt\n");
  }
  if (sevenZip_) {
    EXPECT_EQ(runReader({"7z", "t", path("collection.zip")}), 0) << read("out.txt");
  }
}

}  // namespace
}  // namespace kovrel
