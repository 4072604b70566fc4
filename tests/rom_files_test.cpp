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
  std::vector<std::string> args;  // files of the folder, and options
  std::string outcome;
  std::vector<std::string> lines;
  std::string image;  // the file whose image an ok case makes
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

std::vector<RomCase> romCases(const char* table) {
  std::ifstream in(table);
  std::vector<RomCase> cases;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    const std::vector<std::string> fields = split(line, "\t");
    if (fields.size() >= 2) {
      cases.push_back({split(fields[0], " "), fields[1],
                       split(fields.size() > 2 ? fields[2] : "", " // "),
                       fields.size() > 3 ? fields[3] : "plain.md"});
    }
  }
  return cases;
}

class RomTables : public CliTest {
 protected:
  void runTable(const char* table);
};

// Each case of a table in a folder of its own files: the tool's lines, its status, and the
// image of the ROM it should make, or nothing at all.
void RomTables::runTable(const char* table) {
  const fs::path& work = work_;
  const fs::path roms = KOVREL_ROM_FILES;
  ASSERT_EQ(fs::file_size(roms / "plain.md"), 524288U)
      << "the ROM files are made by tests/roms/make_roms.sh";
  const std::vector<RomCase> cases = romCases(table);
  ASSERT_FALSE(cases.empty());
  writeFile(work / "kovrel.bin", Template{}.bytes());
  for (const RomCase& c : cases) {
    std::string said;
    std::vector<std::string> files;
    for (const std::string& arg : c.args) {
      said += arg + " ";
      files.push_back(arg.substr(arg.find('=') + 1));  // --patch=FILE names a file too
      if (fs::is_regular_file(roms / files.back())) {
        fs::copy_file(roms / files.back(), work / files.back(),
                      fs::copy_options::overwrite_existing);
      }
    }
    SCOPED_TRACE(said);
    fs::remove(work / "out.dol");
    const Outcome o = inject(c.args, "out.dol\n");
    if (c.outcome == "ok") {
      EXPECT_EQ(o.out,
                lines({kBanner, kPrompt, kVersion, "out.dol has been created successfully."}));
      EXPECT_EQ(o.err, lines(c.lines));
      EXPECT_EQ(o.status, 0);
      EXPECT_TRUE(readFile(work / "out.dol") == Template{}.image(readFile(roms / c.image)));
    } else if (c.outcome == "usage") {
      ASSERT_EQ(c.lines.size(), 1U);
      EXPECT_EQ(o.out, lines({kBanner}));
      EXPECT_EQ(o.err, lines({c.lines[0], "Try 'kovrelinjector --help'."}));
      EXPECT_EQ(o.status, 1);
      EXPECT_FALSE(fs::exists(work / "out.dol"));
    } else if (c.outcome == "refused") {
      ASSERT_EQ(c.lines.size(), 1U);
      EXPECT_EQ(o.out, lines({kBanner, c.lines[0]}));
      EXPECT_EQ(o.status, 1);
      EXPECT_FALSE(fs::exists(work / "out.dol"));
    } else {
      ASSERT_EQ(c.outcome, "failed");
      ASSERT_EQ(c.lines.size(), 1U);
      EXPECT_EQ(o.out, lines({kBanner, kPrompt, kVersion, c.lines[0]}));
      EXPECT_EQ(o.err, "");
      EXPECT_EQ(o.status, 1);
      // What was written stays, as after any failure, and is never called a success.
      EXPECT_TRUE(fs::exists(work / "out.dol"));
    }
    for (const std::string& file : files) {
      fs::remove(work / file);
    }
  }
}

TEST_F(RomTables, RomFilesAsUsersHaveThem) {
  runTable(KOVREL_ROM_CASES);
}

TEST_F(RomTables, PatchesAsUsersHaveThem) {
  runTable(KOVREL_PATCH_CASES);
}

// With several ROMs each takes the patches written just before it; a patch among them
// without --patch is refused in its place, and the others are made.
TEST_F(RomTables, SeveralRomsWithPatches) {
  const fs::path roms = KOVREL_ROM_FILES;
  writeFile(work_ / "kovrel.bin", Template{}.bytes());
  for (const char* file : {"plain.md", "game.smd", "hack.ips", "hack.bps"}) {
    fs::copy_file(roms / file, work_ / file, fs::copy_options::overwrite_existing);
  }
  const std::string refused =
      "The ROM file hack.bps is a BPS patch, not a ROM; give it as --patch hack.bps before the ROM "
      "it is for.";
  const Outcome o =
      inject({"plain.md", "--patch", "hack.ips", "game.smd", "hack.bps"}, "a.dol\nb.dol\nc.dol\n");
  EXPECT_EQ(o.out, lines({kBanner, "ROM 1 of 3: plain.md", kPrompt, kVersion,
                          "a.dol has been created successfully.", "ROM 2 of 3: game.smd", kPrompt,
                          kVersion, "b.dol has been created successfully.", "ROM 3 of 3: hack.bps",
                          refused}));
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(readFile(work_ / "a.dol") == Template{}.image(readFile(roms / "plain.md")));
  EXPECT_TRUE(readFile(work_ / "b.dol") == Template{}.image(readFile(roms / "hack.md")));
  EXPECT_FALSE(fs::exists(work_ / "c.dol"));
}

#ifndef _WIN32
// Through a pipe an archive cannot be read twice: a gzip file is checked as it is written,
// so its damage fails the run after the prompt; a ZIP, whose directory is at its end, is
// refused, and so is an archive inside a gzip file, by its first bytes.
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
      // What a gzip file holds is told by its first bytes, before the prompt, as from a file.
      {"zipin.gz", 1, " holds game.zip, which is a ZIP archive; unpack the ROM from it first."},
      {"xzin.gz", 1, " holds game.xz, which is an xz file; unpack the ROM from it first."},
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
