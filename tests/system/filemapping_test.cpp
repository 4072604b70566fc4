// A ROM file mapped privately, on the real file system: what the process writes stays its own,
// and a write by another program shows in the file's status (and, on Linux, in the pages no one
// wrote here, which is why it is asked).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "cli_support.h"
#include "system/fileio.h"

namespace kovrel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPage = 4096;

TEST(FileMapping, OwnWritesStayAndAWriteByAnotherProgramShows) {
  const fs::path dir = cli::makeTempDir();
  const fs::path path = dir / "game.md";
  std::ofstream(path, std::ios::binary) << std::string(3 * kPage + 5, 'x');
  InputFile file;
  ASSERT_EQ(file.open(path.string().c_str()), 0);
  std::unique_ptr<Mapping> mapping = file.mapPrivately(1 << 20);
  if (!mapping) {
    file.close();  // Windows removes no file that is open
    fs::remove_all(dir);
    GTEST_SKIP() << "this system maps no file";
  }
  ASSERT_EQ(mapping->size(), 3 * kPage + 5);
  mapping->data()[kPage] = 'y';
  EXPECT_TRUE(mapping->unchanged());
  {
    std::ifstream back(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}),
              std::string(3 * kPage + 5, 'x'));
  }

  const auto before = fs::last_write_time(path);
  {
    std::fstream other(path, std::ios::binary | std::ios::in | std::ios::out);
    other.seekp(static_cast<std::streamoff>(2 * kPage));
    other.put('z');
  }
  if (fs::last_write_time(path) == before) {
    file.close();
    fs::remove_all(dir);
    GTEST_SKIP() << "this file system's times did not move for the write";
  }
  EXPECT_FALSE(mapping->unchanged());
  EXPECT_EQ(mapping->data()[kPage], 'y');
  mapping.reset();
  file.close();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kovrel
