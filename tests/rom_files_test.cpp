// End-to-end: the ROM files users really have (archives made by the real tools, copier
// dumps), each given to the tool, which must make the image of the plain ROM inside or
// say why not. The cases are a table shared with the page's test.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"

namespace kovrel::cli {
namespace {

struct RomCase {
  std::string file;
  std::string outcome;
  std::vector<std::string> lines;
};

std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  if (text.empty()) {
    return parts;
  }
  std::size_t at = 0;
  for (std::size_t next = text.find(separator); next != std::string::npos;
       at = next + separator.size(), next = text.find(separator, at)) {
    parts.push_back(text.substr(at, next - at));
  }
  parts.push_back(text.substr(at));
  return parts;
}

std::vector<RomCase> romCases() {
  std::ifstream in(KOVREL_ROM_CASES);
  std::vector<RomCase> cases;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    const std::vector<std::string> fields = split(line, "\t");
    if (fields.size() >= 2) {
      cases.push_back({fields[0], fields[1], split(fields.size() > 2 ? fields[2] : "", " // ")});
    }
  }
  return cases;
}

TEST_F(CliTest, RomFilesAsUsersHaveThem) {
  const fs::path roms = KOVREL_ROM_FILES;
  const std::string plain = readFile(roms / "plain.md");
  ASSERT_EQ(plain.size(), 524288U) << "the ROM files are made by tests/roms/make_roms.sh";
  const std::vector<RomCase> cases = romCases();
  ASSERT_FALSE(cases.empty());
  writeFile(work_ / "kovrel.bin", Template{}.bytes());
  for (const RomCase& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove(work_ / "out.dol");
    fs::copy_file(roms / c.file, work_ / c.file, fs::copy_options::overwrite_existing);
    const Outcome o = inject({c.file}, "out.dol\n");
    if (c.outcome == "ok") {
      EXPECT_EQ(o.out,
                lines({kBanner, kPrompt, kVersion, "out.dol has been created successfully."}));
      EXPECT_EQ(o.err, lines(c.lines));
      EXPECT_EQ(o.status, 0);
      EXPECT_TRUE(readFile(work_ / "out.dol") == Template{}.image(plain));
    } else if (c.outcome == "refused") {
      ASSERT_EQ(c.lines.size(), 1U);
      EXPECT_EQ(o.out, lines({kBanner, c.lines[0]}));
      EXPECT_EQ(o.status, 1);
      EXPECT_FALSE(fs::exists(work_ / "out.dol"));
    } else {
      ASSERT_EQ(c.outcome, "failed");
      ASSERT_EQ(c.lines.size(), 1U);
      EXPECT_EQ(o.out, lines({kBanner, kPrompt, kVersion, c.lines[0]}));
      EXPECT_EQ(o.err, "");
      EXPECT_EQ(o.status, 1);
      // What was written stays, as after any failure, and is never called a success.
      EXPECT_TRUE(fs::exists(work_ / "out.dol"));
    }
    fs::remove(work_ / c.file);
  }
}

#ifndef _WIN32
// Through a pipe an archive cannot be read twice: a gzip file is checked as it is written,
// so its damage fails the run after the prompt; a ZIP, whose directory is at its end, is
// refused.
TEST_F(CliTest, ArchivesThroughAPipe) {
  const fs::path roms = KOVREL_ROM_FILES;
  const std::string plain = readFile(roms / "plain.md");
  writeFile(work_ / "kovrel.bin", Template{}.bytes());
  struct Case {
    const char* file;
    int status;
    std::string last;  // the end of the last line on standard output
  };
  const Case cases[] = {
      {"game.md.gz", 0, "out.dol has been created successfully."},
      {"badcrc.gz", 1, " is damaged: its content could not be unpacked."},
      {"twice.gz", 1, " is damaged: its content could not be unpacked."},
      {"game.zip", 1,
       " is a ZIP archive, which can not be read through a pipe; save it as a file first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove(work_ / "out.dol");
    fs::copy_file(roms / c.file, work_ / c.file, fs::copy_options::overwrite_existing);
    const Outcome o = run(shell(std::string("exec \"$@\" <(cat ") + c.file + ")"), "out.dol\n");
    EXPECT_EQ(o.status, c.status);
    const std::string last = o.out.substr(o.out.rfind('\n', o.out.size() - 2) + 1);
    EXPECT_EQ(last.substr(last.size() - c.last.size() - 1), c.last + "\n") << o.out;
    if (c.status == 0) {
      EXPECT_EQ(o.err.rfind("Note: the ROM was taken from ", 0), 0U) << o.err;
      EXPECT_TRUE(readFile(work_ / "out.dol") == Template{}.image(plain));
    }
  }
}
#endif

}  // namespace
}  // namespace kovrel::cli
