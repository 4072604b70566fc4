// End-to-end: a whole collection in one run. Folders taken whole, patches found beside their
// ROMs, the outputs named for the user, and the batch's last line.
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cli_support.h"
#include "image/png_fixtures.h"

namespace kovrel::cli {
namespace {

std::string made(const std::string& output) {
  return output + " has been created successfully.";
}

// A ROM that its content alone shows to be one: "SEGA" at 0x100, and the checksum its words
// from 0x200 on sum to.
std::string headed(std::size_t size, unsigned seed) {
  std::string rom = startable(pattern(size, seed));
  rom.replace(0x100, 16, "SEGA MEGA DRIVE ");
  unsigned sum = 0;
  for (std::size_t i = 0x200; i < rom.size(); i += 2) {
    const auto high = static_cast<unsigned char>(rom[i]);
    const auto low = i + 1 < rom.size() ? static_cast<unsigned char>(rom[i + 1]) : 0U;
    sum += (static_cast<unsigned>(high) << 8U) | low;
  }
  rom[0x18E] = static_cast<char>((sum >> 8) & 0xFF);
  rom[0x18F] = static_cast<char>(sum & 0xFF);
  return rom;
}

// An IPS patch that writes `bytes` at `offset`.
std::string ips(std::uint32_t offset, const std::string& bytes) {
  return "PATCH" + be32(offset).substr(1) +
         be32(static_cast<std::uint32_t>(bytes.size())).substr(2) + bytes + "EOF";
}

std::string patched(std::string rom, std::uint32_t offset, const std::string& bytes) {
  return rom.replace(offset, bytes.size(), bytes);
}

class BatchTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    writeFile(work_ / "kovrel.bin", Template{}.bytes());
  }
};

TEST_F(BatchTest, FolderIsTakenWholeAndEachOutputNamedAfterItsRom) {
  const std::string game = headed(1000, 1);
  const std::string other = startable(pattern(2000, 2));
  const std::string noext = headed(3000, 3);
  const std::string deep = startable(pattern(1500, 4));
  fs::create_directories(work_ / "roms" / "sub");
  writeFile(work_ / "roms" / "Game (USA).md", game);
  writeFile(work_ / "roms" / "Zelda.bin", "NES\x1A" + pattern(500, 5));
  writeFile(work_ / "roms" / "b.BIN", other);
  writeFile(work_ / "roms" / "noext", noext);
  writeFile(work_ / "roms" / "notes.txt", "Dumped by us.\n");
  writeFile(work_ / "roms" / "sub" / "deep.gen", deep);
  const std::string roms = "roms";
  const Outcome o = inject({"-d", "out", roms}, "");
  EXPECT_EQ(
      o.out,
      lines({kBanner, "ROM 1 of 4: " + pathIn(roms, "Game (USA).md"), kVersion,
             made(pathIn("out", "Game (USA).dol")), "ROM 2 of 4: " + pathIn(roms, "Zelda.bin"),
             "The ROM file " + pathIn(roms, "Zelda.bin") +
                 " is a NES ROM, not a Mega Drive / Genesis ROM; the emulator can "
                 "not run it.",
             "ROM 3 of 4: " + pathIn(roms, "b.BIN"), kVersion, made(pathIn("out", "b.dol")),
             "ROM 4 of 4: " + pathIn(roms, "noext"), kVersion, made(pathIn("out", "noext.dol")),
             "3 of 4 ROMs made into DOLs in out; refused: " + pathIn(roms, "Zelda.bin") +
                 "; skipped: 1 file that is not a ROM and 1 folder."}));
  // The notes, and no counter: standard error is a file here.
  EXPECT_EQ(o.err, lines({"Note: skipped " + pathIn(roms, "notes.txt") + ", which is not a ROM.",
                          "Note: skipped the folder " + pathIn(roms, "sub") +
                              "; give -r to take folders in folders."}));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(entries(work_ / "out"),
            (std::set<std::string>{"Game (USA).dol", "b.dol", "noext.dol"}));
  EXPECT_TRUE(readFile(work_ / "out" / "Game (USA).dol") == Template{}.image(game));
  EXPECT_TRUE(readFile(work_ / "out" / "noext.dol") == Template{}.image(noext));

  // -r goes into the folders too; options may follow the folder.
  fs::remove(work_ / "roms" / "Zelda.bin");
  const Outcome deeper = inject({roms, "-r", "--output-dir=out"}, "");
  EXPECT_EQ(deeper.status, 0) << deeper.out;
  EXPECT_NE(deeper.out.find(made(pathIn("out", "deep.dol"))), std::string::npos) << deeper.out;
  EXPECT_NE(deeper.out.find("\n4 of 4 ROMs made into DOLs in out; skipped: 1 file that is not a "
                            "ROM.\n"),
            std::string::npos)
      << deeper.out;
  EXPECT_TRUE(readFile(work_ / "out" / "deep.dol") == Template{}.image(deep));
}

TEST_F(BatchTest, PatchesBesideTheirRomsApplyInTurn) {
  const std::string game = headed(1000, 6);
  fs::create_directory(work_ / "roms");
  writeFile(work_ / "roms" / "Game.md", game);
  writeFile(work_ / "roms" / "Game.ips", ips(0x200, "AB"));
  writeFile(work_ / "roms" / "Game.ips1", ips(0x201, "C"));
  writeFile(work_ / "roms" / "Game.ips3", ips(0x300, "X"));  // no .ips2: not in line
  writeFile(work_ / "roms" / "Lone.ips", ips(0x300, "X"));
  const Outcome o = inject({"roms", "-d", "out"}, "");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_TRUE(readFile(work_ / "out" / "Game.dol") == Template{}.image(patched(game, 0x200, "AC")));
  EXPECT_NE(o.err.find("Note: skipped the patch " + pathIn("roms", "Game.ips3") +
                       ": it is not in the line of patches for " + pathIn("roms", "Game.md") +
                       " (NAME.ips, then NAME.ips1, NAME.ips2 and on, in one format).\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("Note: skipped the patch " + pathIn("roms", "Lone.ips") +
                       ": no ROM beside it has its name.\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.out.find("\n1 of 1 ROM made into a DOL in out; skipped: 2 files that are not "
                       "ROMs.\n"),
            std::string::npos)
      << o.out;

  // Among the files named: each patch goes to the ROM of its name; the names are asked for.
  writeFile(work_ / "b.md", pattern(700, 7));
  writeFile(work_ / "b.bps.txt", "not a patch");
  fs::copy_file(work_ / "roms" / "Game.md", work_ / "Game.md");
  fs::copy_file(work_ / "roms" / "Game.ips", work_ / "Game.ips");
  const Outcome named = inject({"b.md", "Game.md", "Game.ips"}, "b.dol\ngame.dol\n");
  EXPECT_EQ(named.status, 0) << named.out;
  EXPECT_TRUE(readFile(work_ / "game.dol") == Template{}.image(patched(game, 0x200, "AB")));
  EXPECT_TRUE(readFile(work_ / "b.dol") == Template{}.image(pattern(700, 7)));
  // One ROM named with its patch after it: the patch is its own.
  const Outcome after = inject({"Game.md", "-p", pathIn("roms", "Game.ips1")}, "after.dol\n");
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_TRUE(readFile(work_ / "after.dol") == Template{}.image(patched(game, 0x201, "C")));
}

// The plan judges what an archive holds as the run does: an archive inside an archive named as
// one is taken and refused in its turn, one whose name says nothing is no ROM, and among the
// files named it is no patch either.
TEST_F(BatchTest, ArchivesInsideArchivesAreNeverRoms) {
  const fs::path roms = KOVREL_ROM_FILES;
  fs::create_directory(work_ / "roms");
  fs::copy_file(roms / "plain.md", work_ / "roms" / "Game.md");
  fs::copy_file(roms / "zipin.zip", work_ / "roms" / "Nested.zip");
  fs::copy_file(roms / "zipin.gz", work_ / "roms" / "backup");
  const Outcome o = inject({"-d", "out", "roms"}, "");
  const std::string nested = "The ROM file " + pathIn("roms", "Nested.zip") +
                             " holds game.zip, which is a ZIP archive; unpack the ROM from it "
                             "first.\n";
  EXPECT_NE(o.out.find(nested), std::string::npos) << o.out;
  EXPECT_EQ(o.err, lines({"Note: skipped " + pathIn("roms", "backup") + ", which is not a ROM."}));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(entries(work_ / "out"), (std::set<std::string>{"Game.dol"}));

  fs::copy_file(roms / "ipsin.zip", work_ / "ipsin.zip");
  const Outcome named = inject({pathIn("roms", "Game.md"), "ipsin.zip"}, "a.dol\n");
  EXPECT_NE(named.out.find("ROM 2 of 2: ipsin.zip\nThe ROM file ipsin.zip holds hackips.zip, "
                           "which is a ZIP archive; unpack the ROM from it first.\n"),
            std::string::npos)
      << named.out;
  EXPECT_TRUE(readFile(work_ / "a.dol") == Template{}.image(readFile(roms / "plain.md")));
}

// A ROM packed in a way the tool does not unpack is refused by its name, found in a folder as
// named; such a packing whose name says no ROM is any other file.
TEST_F(BatchTest, PackedRomsInAFolderAreRefusedByName) {
  fs::create_directory(work_ / "p");
  writeFile(work_ / "p" / "G.md", headed(1000, 20));
  writeFile(work_ / "p" / "a.md.xz", std::string("\xFD"
                                                 "7zXZ\0",
                                                 6) +
                                         pattern(100, 21));
  writeFile(work_ / "p" / "b.gen.bz2", "not packed at all");
  writeFile(work_ / "p" / "notes.rar", "Rar!\x1A\x07");
  writeFile(work_ / "p" / "readme.txt.xz", std::string("\xFD"
                                                       "7zXZ\0",
                                                       6));
  const Outcome o = inject({"-d", "out", "p"}, "");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("\nThe ROM file " + pathIn("p", "a.md.xz") +
                       " is an xz file; unpack the ROM from it first.\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("\n1 of 3 ROMs made into DOLs in out; refused: " + pathIn("p", "a.md.xz") +
                       ", " + pathIn("p", "b.gen.bz2") + "; skipped: 2 files that are not ROMs.\n"),
            std::string::npos)
      << o.out;
}

// The summary names what the outputs are, named at the prompt as on the command line.
TEST_F(BatchTest, SummaryNamesTheKindOfTheOutputsMade) {
  fs::create_directory(work_ / "f");
  writeFile(work_ / "f" / "A.md", headed(1000, 22));
  writeFile(work_ / "f" / "B.md", headed(1000, 23));
  const auto last = [](const std::string& out) {
    return out.substr(out.rfind('\n', out.size() - 2) + 1);
  };
  EXPECT_EQ(last(inject({"f"}, "a.iso\nb.iso\n").out), "2 of 2 ROMs made into disc images.\n");
  EXPECT_EQ(last(inject({"f"}, "c.iso\nd.dol\n").out),
            "2 of 2 ROMs made into DOLs and disc images.\n");
  EXPECT_EQ(last(inject({"f"}, "e.dol\nf.dol\n").out), "2 of 2 ROMs made into DOLs.\n");
  // Refused before its name is asked for, a ROM counts as a DOL, what a run makes unless named.
  writeFile(work_ / "f" / "C.md", "NES\x1A" + pattern(500, 24));
  EXPECT_EQ(last(inject({"f"}, "g.iso\nh.iso\n").out),
            "2 of 3 ROMs made into DOLs and disc images; refused: " + pathIn("f", "C.md") + ".\n");
}

// Pictures among the files named: a ROM takes one, its own name's first; one that no ROM takes
// is passed over with the note a folder's gets, and never made into an image.
TEST_F(BatchTest, PicturesAmongTheFilesNamed) {
  writeFile(work_ / "a.md", headed(1200, 3));
  writeFile(work_ / "b.md", headed(1300, 4));
  std::vector<std::uint16_t> unused;
  const std::vector<unsigned char> png = testing::makePng({8, 8, 6, 8, false, false}, unused);
  for (const char* name : {"a.png", "c.png"}) {
    writeFile(work_ / name, std::string(png.begin(), png.end()));
  }
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> notes;  // on standard error
    std::set<std::string> made;
  } cases[] = {
      {{"-d", "out", "a.md", "b.md", "c.png"},
       {"Note: skipped the picture c.png: no ROM beside it has its name."},
       {"a.dol", "b.dol"}},
      {{"-d", "out", "--disc", "a.md", "b.md", "c.png"},
       {"Note: skipped the picture c.png: no ROM beside it has its name."},
       {"a.iso", "b.iso"}},
      {{"-d", "out", "--disc", "c.png", "a.md", "a.png"},
       {"Note: skipped the picture c.png: a.md has its picture already (its own NAME.png, else the "
        "first given).",
        "Note: the disc's banner shows the picture a.png."},
       {"a.iso"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    fs::remove_all(work_ / "out");
    const Outcome o = inject(c.args, "");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    for (const std::string& note : c.notes) {
      EXPECT_NE(("\n" + o.err).find("\n" + note + "\n"), std::string::npos) << o.err;
    }
    EXPECT_EQ(entries(work_ / "out"), c.made);
  }
}

// The data file named with the ROMs (everything in the folder dropped at once) is passed over
// by its identity, whatever path names it; never built in as a ROM.
TEST_F(BatchTest, DataFileNamedAmongTheRomsIsPassedOver) {
  const std::string game = headed(1000, 7);
  writeFile(work_ / "game.md", game);
  writeFile(work_ / "hack.ips", ips(0x300, "HACK"));
  const std::string note =
      "Note: skipped " + pathIn(".", "kovrel.bin") + ", which is the data file.";
  const Outcome several = inject({"-d", "out", pathIn(".", "kovrel.bin"), "game.md"}, "");
  EXPECT_EQ(several.status, 0) << several.out << several.err;
  EXPECT_EQ(several.err, lines({note}));
  EXPECT_EQ(entries(work_ / "out"), (std::set<std::string>{"game.dol"}));
  // A copy of it kept in a folder of ROMs, in any case, is passed over by its name alike.
  fs::create_directories(work_ / "roms");
  writeFile(work_ / "roms" / "KOVREL.BIN", Template{}.bytes());
  writeFile(work_ / "roms" / "game.md", game);
  fs::remove_all(work_ / "out");
  const Outcome folder = inject({"-d", "out", "roms"}, "");
  EXPECT_EQ(folder.status, 0) << folder.out << folder.err;
  EXPECT_EQ(folder.err,
            lines({"Note: skipped " + pathIn("roms", "KOVREL.BIN") + ", which is the data file."}));
  EXPECT_EQ(entries(work_ / "out"), (std::set<std::string>{"game.dol"}));
  // And so is that copy named among the ROMs.
  const Outcome named = inject({"-d", "named", "roms/KOVREL.BIN", "game.md"}, "");
  EXPECT_EQ(named.status, 0) << named.out << named.err;
  EXPECT_EQ(named.err, lines({"Note: skipped roms/KOVREL.BIN, which is the data file."}));
  EXPECT_EQ(entries(work_ / "named"), (std::set<std::string>{"game.dol"}));
  // One ROM beside it takes the prompt, and its patch, as if the data file were not named.
  const Outcome one = inject({"hack.ips", "kovrel.bin", "game.md"}, "one.dol\n");
  EXPECT_EQ(one.status, 0) << one.out << one.err;
  EXPECT_TRUE(readFile(work_ / "one.dol") == Template{}.image(patched(game, 0x300, "HACK")));
  const struct {
    std::vector<std::string> args;
    std::string out;  // the last line
  } refused[] = {
      {{pathIn(".", "kovrel.bin")}, "No ROM file was given, only the data file."},
      {{"-p", "hack.ips", "kovrel.bin", "game.md"},
       "The patch hack.ips is given before kovrel.bin, which is the data file; give it before a "
       "ROM file."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.out);
    const Outcome o = inject(c.args, "");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(("\n" + o.out + o.err).find("\n" + c.out + "\n"), std::string::npos)
        << o.out << o.err;
  }
  EXPECT_TRUE(readFile(work_ / "kovrel.bin") == Template{}.bytes());
}

TEST_F(BatchTest, OutputsNamedOnTheCommandLine) {
  const std::string rom = headed(1200, 8);
  writeFile(work_ / "game.md", rom);
  // -o: no prompt, nothing read, the name taken whole.
  const Outcome named = inject({"game.md", "-o", "my game.dol"}, "ignored.dol\n");
  EXPECT_EQ(named.out, lines({kBanner, kVersion, made("my game.dol")}));
  EXPECT_EQ(named.status, 0);
  EXPECT_TRUE(readFile(work_ / "my game.dol") == Template{}.image(rom));
  EXPECT_FALSE(fs::exists(work_ / "ignored.dol"));

  // --disc with -d gives the bytes -o NAME.iso gives, and options may stand anywhere.
  EXPECT_EQ(inject({"--output=single.iso", "game.md", "--region", "japan"}, "").status, 0);
  const Outcome disc = inject({"--disc", "game.md", "-d", "discs", "--region=japan"}, "");
  EXPECT_EQ(disc.status, 0) << disc.out;
  EXPECT_EQ(disc.out, lines({kBanner, kVersion, made(pathIn("discs", "game.iso")),
                             "1 of 1 ROM made into a disc image in discs."}));
  EXPECT_TRUE(readFile(work_ / "discs" / "game.iso") == readFile(work_ / "single.iso"));

  // Names that would meet: each gets its own, and none reaches an input.
  fs::create_directories(work_ / "a");
  fs::create_directories(work_ / "b");
  writeFile(work_ / "a" / "Game.md", pattern(100, 9));
  writeFile(work_ / "b" / "game.md", pattern(200, 10));
  writeFile(work_ / "Hack.dol", headed(400, 12));
#ifndef _WIN32  // not names Windows lets a file have
  writeFile(work_ / "a:b?.md", pattern(300, 11));
  writeFile(work_ / "CON.md", pattern(500, 13));
#endif
  std::vector<std::string> args = {"-d", ".", pathIn("a", "Game.md"), pathIn("b", "game.md"),
                                   "Hack.dol"};
  std::set<std::string> expected = {"Game.dol", "game (2).dol", "Hack (2).dol"};
#ifndef _WIN32
  args.insert(args.end(), {"a:b?.md", "CON.md"});
  expected.insert({"a_b_.dol", "CON_.dol"});
#endif
  const auto before = entries(work_);
  const Outcome met = inject(args, "");
  EXPECT_EQ(met.status, 0) << met.out;
  std::set<std::string> now = entries(work_);
  for (const std::string& name : before) {
    now.erase(name);
  }
  EXPECT_EQ(now, expected);
  EXPECT_TRUE(readFile(work_ / "Hack.dol") == headed(400, 12));
  EXPECT_TRUE(readFile(work_ / "Hack (2).dol") == Template{}.image(headed(400, 12)));

  // Refused before anything is made: words that do not make a run on standard error, with
  // the hint, as usage errors.
  const struct {
    std::vector<std::string> args;
    std::string line;
    bool usage;
  } refusals[] = {
      {{"-o", "x.dol", "game.md", "a"},
       "The option --output names one DOL, and there are 2 ROMs; give --output-dir DIR instead.",
       true},
      {{"-o", "x.dol", "-d", "out", "game.md"},
       "The options --output and --output-dir can not be given together.",
       true},
      {{"--disc", "game.md"},
       "The option --disc names each disc image after its ROM; give it with --output-dir DIR, or "
       "give --output NAME.iso for one.",
       true},
      {{"--swiss", "game.md"},
       "The option --swiss makes a folder for each ROM; give it with --output-dir DIR.",
       true},
      {{"--swiss", "-o", "x.dol", "game.md"},
       "The option --swiss makes a folder for each ROM, and --output names one file; give "
       "--output-dir DIR instead.",
       true},
      {{"-d", "out", "--disc", "--swiss", "game.md"},
       "The options --swiss and --disc can not be given together: Swiss boots the DOL beside its "
       "banner, and a disc image holds its own.",
       true},
      {{"game.md", "-o"}, "The option --output needs the name of the output file.", true},
      {{"game.md", "--output-dir"}, "The option --output-dir needs the name of a folder.", true},
      {{"--art", "game.md", "game.md"},
       "The option --art needs a folder of pictures, and game.md is not a folder.",
       true},
      {{"--art", "nowhere", "-o", "x.iso", "game.md"},
       "The option --art needs a folder of pictures, and nowhere is not a folder.",
       true},
      {{"-d", "game.md", "a"},
       "The output folder game.md is not a folder. No DOL can be created.",
       false},
      {{"-d", pathIn("nowhere", "out"), "game.md"},
       "The output folder " + pathIn("nowhere", "out") +
           " could not be created. (No such file or directory)",
       false},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.line);
    const auto untouched = entries(work_);
    const Outcome o = inject(refusal.args, "x.dol\n");
    if (refusal.usage) {
      EXPECT_EQ(o.out, lines({kBanner}));
      EXPECT_EQ(o.err, lines({refusal.line, "Try 'kovrelinjector --help'."}));
    } else {
      EXPECT_EQ(o.out, lines({kBanner, refusal.line}));
    }
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(entries(work_), untouched);
  }
}

#ifndef _WIN32
// Each ROM is opened in its turn: a run needs a few handles, however many ROMs it has.
TEST_F(BatchTest, ManyRomsUnderASmallLimitOfOpenFiles) {
  constexpr int kRoms = 40;
  fs::create_directory(work_ / "roms");
  for (int i = 0; i < kRoms; ++i) {
    writeFile(work_ / "roms" / ("rom" + std::to_string(100 + i) + ".md"), pattern(64, 14));
  }
  writeFile(work_ / "roms" / "rom100.ips", ips(0, "Z"));
  Limits limits;
  limits.openFiles = 12;  // far fewer than the ROMs
  const Outcome o = inject({"-d", "out", "roms"}, "", limits);
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("\n40 of 40 ROMs made into DOLs in out.\n"), std::string::npos) << o.out;
  EXPECT_EQ(entries(work_ / "out").size(), static_cast<std::size_t>(kRoms));
  EXPECT_TRUE(readFile(work_ / "out" / "rom100.dol") ==
              Template{}.image(patched(pattern(64, 14), 0, "Z")));
  // A ROM with no handle left for it says so in its own line (the data file takes the last).
  // An emulator or a sanitizer's runtime holds handles of its own.
  if (*KOVREL_TOOL_EMULATOR == '\0' && !kSanitized) {
    limits.openFiles = 4;
    EXPECT_EQ(inject({"-o", "one.dol", "roms/rom100.md"}, "", limits).out,
              lines({kBanner,
                     "The ROM file roms/rom100.md could not be opened. (Too many open "
                     "files)"}));
  }
}

// Whatever stands at an output's name in -d: a link to a file or to nothing is replaced by the
// DOL, and the file it leads to is left alone; a link to a device is written through, as a name
// that reaches a device always is.
TEST_F(BatchTest, LinksAtTheOutputNamesAreReplacedNotWrittenThrough) {
  struct Planted {
    const char* rom;
    const char* target;
    bool replaced;
  };
  const std::vector<Planted> planted = {
      {"Game", "../diary.txt", true},
      {"Lost", "../nowhere/lost.dol", true},
      {"Void", "/dev/null", false},
  };
  const std::string diary = "Dear diary, today I dumped my cartridges.\n";
  writeFile(work_ / "diary.txt", diary);
  fs::create_directories(work_ / "roms");
  fs::create_directories(work_ / "out");
  for (const Planted& p : planted) {
    writeFile(work_ / "roms" / (std::string(p.rom) + ".md"), headed(1000, 18));
    fs::create_symlink(p.target, work_ / "out" / (std::string(p.rom) + ".dol"));
  }
  const Outcome o = inject({"-d", "out", "roms"}, "");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(readFile(work_ / "diary.txt"), diary);
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.rom);
    const fs::path dol = work_ / "out" / (std::string(p.rom) + ".dol");
    EXPECT_NE(o.out.find(made(pathIn("out", std::string(p.rom) + ".dol"))), std::string::npos);
    if (p.replaced) {
      EXPECT_EQ(fs::symlink_status(dol).type(), fs::file_type::regular);
      EXPECT_TRUE(readFile(dol) == Template{}.image(headed(1000, 18)));
    } else {
      EXPECT_EQ(fs::read_symlink(dol), p.target);
    }
  }
  EXPECT_EQ(entries(work_ / "out"), (std::set<std::string>{"Game.dol", "Lost.dol", "Void.dol"}));

  // A FIFO at a name the run makes would hold the run until something read it: it is replaced.
  fs::remove_all(work_ / "out");
  fs::create_directories(work_ / "out");
  ASSERT_EQ(::mkfifo((work_ / "out" / "Game.dol").c_str(), 0644), 0);
  const Outcome fifo = inject({"-d", "out", "roms/Game.md"}, "");
  EXPECT_EQ(fifo.status, 0) << fifo.out;
  EXPECT_EQ(fs::symlink_status(work_ / "out" / "Game.dol").type(), fs::file_type::regular);
}

// A file system that fills up in the middle of a batch: each DOL is whole or absent, each one
// that did not fit says so, and no file but the whole DOLs is left.
TEST_F(BatchTest, FileSystemFillingUpLeavesOnlyWholeDols) {
  const fs::path small = work_ / "small";
  fs::create_directory(small);
  // Room for two DOLs of about 4.2 MB, and a part of a third.
  if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=10m") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  fs::create_directory(work_ / "roms");
  for (int i = 1; i <= 5; ++i) {
    writeFile(work_ / "roms" / ("g" + std::to_string(i) + ".md"),
              headed(1000, static_cast<unsigned>(20 + i)));
  }
  const Outcome o = inject({"-d", "small", "roms"}, "");
  const std::set<std::string> left = entries(small);
  const std::string first = readFile(small / "g1.dol");
  const std::string second = readFile(small / "g2.dol");
  ::umount(small.c_str());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(left, (std::set<std::string>{"g1.dol", "g2.dol"}));
  EXPECT_TRUE(first == Template{}.image(headed(1000, 21)));
  EXPECT_TRUE(second == Template{}.image(headed(1000, 22)));
  for (const char* name : {"g3.dol", "g4.dol", "g5.dol"}) {
    EXPECT_NE(o.out.find("There was an error writing " + pathIn("small", name) +
                         ". The DOL can not be created. (No space left on device)\n"),
              std::string::npos)
        << name << "\n"
        << o.out;
  }
  EXPECT_NE(o.out.find("\n2 of 5 ROMs made into DOLs in small; refused: "), std::string::npos)
      << o.out;
}

// A person at a terminal sees a counter on standard error while each ROM is made; each line
// written takes its place.
TEST_F(BatchTest, TerminalShowsACounter) {
  if (!fs::exists("/usr/bin/script")) {
    GTEST_SKIP() << "script (util-linux) is missing: no terminal to run the tool on";
  }
  fs::create_directory(work_ / "roms");
  writeFile(work_ / "roms" / "a.md", pattern(100, 16));
  writeFile(work_ / "roms" / "b.md", pattern(100, 17));
  // Only standard error reaches the terminal.
  const Outcome o = run(shell("script -qec \"$* -d out roms >/dev/null\" /dev/null"), "");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("\rMaking 1 of 2...\r                \r"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\rMaking 2 of 2...\r                \r"), std::string::npos) << o.out;
}

TEST_F(BatchTest, LinksAndLoopsAreNeverFollowedInAFolder) {
  fs::create_directories(work_ / "roms" / "sub");
  writeFile(work_ / "roms" / "sub" / "a.md", startable(pattern(100, 15)));
  fs::create_directory_symlink("..", work_ / "roms" / "sub" / "up");
  fs::create_symlink("a.md", work_ / "roms" / "sub" / "link.md");
  const Outcome o = inject({"-r", "-d", "out", "roms"}, "");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.err, lines({"Note: skipped roms/sub/up, a link to a folder, which is never "
                          "followed."}));
  EXPECT_EQ(entries(work_ / "out"), (std::set<std::string>{"a.dol", "link.dol"}));

  // A folder that cannot be listed is said so; the rest go on, and the run fails.
  if (::geteuid() != 0) {  // root reads any folder
    fs::create_directory(work_ / "roms" / "closed");
    fs::permissions(work_ / "roms" / "closed", fs::perms::none);
    const Outcome closed = inject({"-r", "-d", "out", "roms"}, "");
    fs::permissions(work_ / "roms" / "closed", fs::perms::owner_all);
    EXPECT_NE(closed.out.find("The folder roms/closed could not be read. (Permission denied)\n"),
              std::string::npos)
        << closed.out;
    EXPECT_EQ(closed.status, 1);
  }
  // A FIFO in a folder is never opened, so it cannot hang the run.
  if (::mkfifo((work_ / "roms" / "pipe.md").c_str(), 0600) == 0) {
    const Outcome fifo = inject({"-d", "out", "roms"}, "");
    EXPECT_EQ(fifo.err, lines({"Note: skipped roms/pipe.md, which is not a regular file.",
                               "Note: skipped the folder roms/sub; give -r to take folders in "
                               "folders."}));
  }
}

// What a folder listed as regular files may be something else by the time its turn comes: a
// FIFO would hang the open, a link to /dev/zero would make a DOL of zeros. The swap is made
// while the tool waits for the first ROM's name, after the plan has listed every file.
TEST_F(BatchTest, FileSwappedAfterThePlanIsRefusedInItsTurn) {
  fs::create_directory(work_ / "roms");
  const std::string a = headed(1000, 1);
  for (const char* name : {"a.md", "b.md", "c.md", "d.md"}) {
    writeFile(work_ / "roms" / name, a);
  }
  writeFile(work_ / "roms" / "d.ips", ips(0x300, "XY"));
  // The answers go in one write: the tool reads only the first and may be gone before a second,
  // which would end the shell with SIGPIPE.
  const Outcome o = run(shell(R"(mkfifo answers || exit 99
printf 'a.dol
b.dol
c.dol
d.dol
' >typed
timeout 60 "$@" roms <answers >out 2>err & tool=$!
exec 3>answers
until grep -q "^Enter a filename" out 2>/dev/null; do sleep 0.05; done
rm roms/b.md roms/c.md roms/d.ips
mkfifo roms/b.md roms/d.ips && ln -s /dev/zero roms/c.md || exit 99
cat typed >&3
exec 3>&-
wait $tool; status=$?
cat out; cat err >&2; exit $status)"),
                        "");
  ASSERT_NE(o.status, 99) << "the test's own commands failed";
  EXPECT_EQ(o.status, 1) << o.out;  // not 124: timeout ended no hang
  const std::string swapped =
      " is no longer a regular file (something else has taken its place); it was not read.";
  EXPECT_EQ(o.out,
            lines({kBanner, "ROM 1 of 4: roms/a.md", kPrompt, kVersion, made("a.dol"),
                   "ROM 2 of 4: roms/b.md", "The ROM file roms/b.md" + swapped,
                   "ROM 3 of 4: roms/c.md", "The ROM file roms/c.md" + swapped,
                   "ROM 4 of 4: roms/d.md", "The patch file roms/d.ips" + swapped,
                   "1 of 4 ROMs made into DOLs; refused: roms/b.md, roms/c.md, roms/d.md."}));
  EXPECT_FALSE(fs::exists(work_ / "b.dol") || fs::exists(work_ / "c.dol") ||
               fs::exists(work_ / "d.dol"));
}
#endif

// Every kind of input found at an output name -d gives is stepped past by the same rule, the
// pictures as the ROM: the output takes the next name, and the input is left as it was.
TEST_F(BatchTest, InputsAtTheOutputNamesAreSteppedPast) {
  const std::string rom = headed(1200, 14);
  std::vector<std::uint16_t> unused;
  const std::vector<unsigned char> picture = testing::makePng({8, 8, 6, 8, false, false}, unused);
  const std::string png(picture.begin(), picture.end());
  const struct {
    const char* kind;
    std::vector<std::string> args;
    const char* input;  // hard-linked at out/game.iso, or at out/hack.iso for the patch
  } cases[] = {
      {"the ROM", {"game.md"}, "game.md"},
      {"a patch", {"-p", "hack.ips", "game.md"}, "hack.ips"},
      {"kovrel.bin", {"game.md"}, "kovrel.bin"},
      {"NAME.png beside the ROM", {"roms"}, "roms/game.png"},
      {"--banner's picture", {"--banner", "box.png", "game.md"}, "box.png"},
      {"--art's picture", {"--art", "art", "game.md"}, "art/game.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::remove_all(work_);
    fs::create_directories(work_ / "roms");
    fs::create_directories(work_ / "art");
    fs::create_directories(work_ / "out");
    writeFile(work_ / "kovrel.bin", Template{}.bytes());
    writeFile(work_ / "game.md", rom);
    writeFile(work_ / "roms" / "game.md", rom);
    writeFile(work_ / "hack.ips", ips(0x200, "AB"));
    for (const char* name : {"roms/game.png", "box.png", "art/game.png"}) {
      writeFile(work_ / name, png);
    }
    const std::string stem = std::string(c.input) == "hack.ips" ? "hack" : "game";
    fs::create_hard_link(work_ / c.input, work_ / "out" / (stem + ".iso"));
    const std::string before = readFile(work_ / c.input);
    std::vector<std::string> args = {"-d", "out", "--disc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = inject(args, "");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find(made(pathIn("out", stem + " (2).iso"))), std::string::npos) << o.out;
    EXPECT_EQ(entries(work_ / "out"), (std::set<std::string>{stem + ".iso", stem + " (2).iso"}));
    EXPECT_TRUE(readFile(work_ / c.input) == before);
  }
}

// A -d folder this run made and left empty is removed; one that was there before stays, empty
// or not, and so does one the run made anything in.
TEST_F(BatchTest, OutputFolderLeftEmptyIsRemovedOnlyWhereTheRunMadeIt) {
  writeFile(work_ / "Zelda.nes", "NES\x1A" + pattern(500, 5));
  writeFile(work_ / "game.md", headed(1000, 15));
  const Outcome none = inject({"-d", "out", "Zelda.nes"}, "");
  EXPECT_EQ(none.status, 1);
  // The summary does not send the user to the folder removed.
  EXPECT_NE(none.out.find("\n0 of 1 ROM made into a DOL; refused: Zelda.nes.\n"), std::string::npos)
      << none.out;
  EXPECT_FALSE(fs::exists(work_ / "out"));

  fs::create_directory(work_ / "there");
  const Outcome kept = inject({"-d", "there", "--disc", "Zelda.nes"}, "");
  EXPECT_EQ(kept.status, 1);
  EXPECT_NE(kept.out.find("\n0 of 1 ROM made into a disc image in there; refused: Zelda.nes.\n"),
            std::string::npos)
      << kept.out;
  EXPECT_TRUE(fs::is_directory(work_ / "there"));

  // Refused, then made: the folder holds the one output.
  const Outcome some = inject({"-d", "out", "Zelda.nes", "game.md"}, "");
  EXPECT_EQ(some.status, 1);
  EXPECT_EQ(entries(work_ / "out"), (std::set<std::string>{"game.dol"}));
}

// A ROM named on its own takes only the files named with it: its output is the same whatever lies
// beside it, and a note names each file it would take in a folder, with the way to take it.
TEST_F(BatchTest, FilesBesideARomNamedOnItsOwnAreNamedNotTaken) {
  const std::string rom = headed(1000, 16);
  std::vector<std::uint16_t> unused;
  const std::vector<unsigned char> picture = testing::makePng({8, 8, 6, 8, false, false}, unused);
  fs::create_directory(work_ / "roms");
  writeFile(work_ / "roms" / "Game.md", rom);
  writeFile(work_ / "roms" / "Game.ips", ips(0x200, "AB"));
  writeFile(work_ / "roms" / "Game.ups", "UPS1");
  writeFile(work_ / "roms" / "Game.png", std::string(picture.begin(), picture.end()));
  fs::create_directory(work_ / "roms" / "Game.bps");  // no file: not named
  const std::string game = pathIn("roms", "Game.md");
  const auto patchNote = [&game](const std::string& patch) {
    return "Note: " + patch + " beside " + game +
           " was not applied: a ROM named on its own takes only the patches named with it. Give "
           "-p " +
           patch +
           " before the ROM to apply it, or give the ROM's folder, where each ROM takes the "
           "patches of its name.";
  };
  const std::string pictureNote =
      "Note: " + pathIn("roms", "Game.png") + " beside " + game +
      " is not on the disc's banner: a ROM named on its own takes only the picture named with "
      "it. Give --banner " +
      pathIn("roms", "Game.png") +
      " to show it, or give the ROM's folder, where each ROM takes the picture of its name.";
  const std::vector<std::string> patches = {patchNote(pathIn("roms", "Game.ips")),
                                            patchNote(pathIn("roms", "Game.ups"))};
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> err;
    const char* output;
  } cases[] = {
      // Said before the name is asked for, so that the run can still be ended.
      {"named alone", {game}, "alone.dol\n", patches, "alone.dol"},
      {"a disc image",
       {"-o", "alone.iso", game},
       "",
       {patches[0], patches[1], pictureNote},
       "alone.iso"},
      {"with -d", {"-d", "out", game}, "", patches, "out/Game.dol"},
      // What is given is taken as given, and nothing is said of the rest of its kind.
      {"a patch given",
       {"-o", "given.iso", "-p", pathIn("roms", "Game.ips"), game},
       "",
       {pictureNote},
       nullptr},
      {"the picture given",
       {"-o", "shown.iso", "--banner", pathIn("roms", "Game.png"), game},
       "",
       {patches[0], patches[1],
        "Note: the disc's banner shows the picture " + pathIn("roms", "Game.png") + "."},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = inject(c.args, c.input);
    // The notes first; after them only the ROM's own (a patch applied).
    const std::string said = lines(c.err);
    EXPECT_EQ(o.err.substr(0, said.size()), said);
    EXPECT_EQ(o.err.find(" beside ", said.size()), std::string::npos) << o.err;
    if (c.output != nullptr) {
      EXPECT_EQ(o.status, 0) << o.out;
      EXPECT_TRUE(readFile(work_ / c.output) ==
                  readFile(work_ / (std::string(c.output).find(".iso") == std::string::npos
                                        ? "alone.dol"
                                        : "alone.iso")));
    }
  }
  EXPECT_TRUE(readFile(work_ / "alone.dol") == Template{}.image(rom));
  // The folder given pairs them: the patch applies, and the disc shows the picture.
  const Outcome folder = inject({"-d", "discs", "--disc", "roms"}, "");
  EXPECT_NE(folder.err.find("Note: " + pathIn("roms", "Game.ips") + " was applied"),
            std::string::npos)
      << folder.err;
  EXPECT_NE(folder.err.find("Note: the disc's banner shows the picture " +
                            pathIn("roms", "Game.png") + "."),
            std::string::npos)
      << folder.err;
}

}  // namespace
}  // namespace kovrel::cli
