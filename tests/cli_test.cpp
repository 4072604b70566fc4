// End-to-end tests of the messages, the exit status and the images.
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "image/png_fixtures.h"

namespace kovrel::cli {
namespace {

const std::string kRom = startable(pattern(1000, 2));
// The first bytes of a PNG, which is all the output guard and the ROM layer look at.
const std::string kPngSignature("\x89PNG\r\n\x1A\n", 8);
const std::string kTooLong =
    "The filename is too long (at most 63 bytes). The DOL can not be created.";

// `count` copies of `text`.
std::string times(std::size_t count, const std::string& text) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    joined += text;
  }
  return joined;
}

// Runs that end before any output is made. Every one leaves the folder as it was.
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::function<void(const fs::path&)> arrange;
  std::vector<std::string> out;
};

TEST_F(CliTest, RefusalsLeaveTheFolderAlone) {
  const std::string tooLong(64, 'n');
  const auto nothing = [](const fs::path&) {};
  const std::vector<RefusalCase> cases = {
      {"no argument", {}, "out.dol\n", nothing, {kBanner, kNoArguments}},
      {"no data file",
       {"game.md"},
       "out.dol\n",
       [](const fs::path& w) { fs::remove(w / "kovrel.bin"); },
       {kBanner, kNotFound}},
      {"empty data file",
       {"game.md"},
       "out.dol\n",
       [](const fs::path& w) { writeFile(w / "kovrel.bin", ""); },
       {kBanner, kNotFound}},
      {"data file is a folder",
       {"game.md"},
       "out.dol\n",
       [](const fs::path& w) {
         fs::remove(w / "kovrel.bin");
         fs::create_directory(w / "kovrel.bin");
       },
       {kBanner, "The data file kovrel.bin is a folder, not a file; it was not read."}},
      {"no data file and no ROM",
       {"missing.md"},
       "out.dol\n",
       [](const fs::path& w) { fs::remove(w / "kovrel.bin"); },
       {kBanner, kNotFound}},
      {"ROM missing",
       {"missing.md"},
       "out.dol\n",
       nothing,
       {kBanner, "The ROM file missing.md could not be opened. (No such file or directory)"}},
      {"ROM is an empty folder",
       {"roms"},
       "out.dol\n",
       [](const fs::path& w) { fs::create_directory(w / "roms"); },
       {kBanner, "No ROM was found in the folders given."}},
      {"no name before end of input",
       {"game.md"},
       "",
       nothing,
       {kBanner, kPrompt, "No filename was entered. The DOL can not be created."}},
      {"only white space",
       {"game.md"},
       " \t\n  \r\n",
       nothing,
       {kBanner, kPrompt, "No filename was entered. The DOL can not be created."}},
      {"64-byte name", {"game.md"}, tooLong + "\n", nothing, {kBanner, kPrompt, kTooLong}},
      {"22 three-byte characters (66 bytes)",
       {"game.md"},
       times(22, "\u30BD") + "\n",
       nothing,
       {kBanner, kPrompt, kTooLong}},
      {"output is the ROM",
       {"game.md"},
       "game.md\n",
       nothing,
       {kBanner, kPrompt, "game.md is one of the input files. The DOL can not be created."}},
      {"output is the data file",
       {"game.md"},
       "kovrel.bin\n",
       nothing,
       {kBanner, kPrompt, "kovrel.bin is one of the input files. The DOL can not be created."}},
      {"data file through ./",
       {"game.md"},
       "./kovrel.bin\n",
       nothing,
       {kBanner, kPrompt, "./kovrel.bin is one of the input files. The DOL can not be created."}},
#ifndef _WIN32  // symbolic links there need a privilege the tests cannot count on
      {"symbolic link to the ROM",
       {"game.md"},
       "link.dol\n",
       [](const fs::path& w) { fs::create_symlink("game.md", w / "link.dol"); },
       {kBanner, kPrompt, "link.dol is one of the input files. The DOL can not be created."}},
      {"-o: symbolic link to the ROM",
       {"-o", "link.dol", "game.md"},
       "",
       [](const fs::path& w) { fs::create_symlink("game.md", w / "link.dol"); },
       {kBanner, "link.dol is one of the input files. The DOL can not be created."}},
#endif
      {"hard link to the data file",
       {"game.md"},
       "hard.dol\n",
       [](const fs::path& w) { fs::create_hard_link(w / "kovrel.bin", w / "hard.dol"); },
       {kBanner, kPrompt, "hard.dol is one of the input files. The DOL can not be created."}},
      {"-o: hard link to the data file",
       {"-o", "hard.dol", "game.md"},
       "",
       [](const fs::path& w) { fs::create_hard_link(w / "kovrel.bin", w / "hard.dol"); },
       {kBanner, "hard.dol is one of the input files. The DOL can not be created."}},
      {"-o: the ROM through ./",
       {"-o", "./game.md", "game.md"},
       "",
       nothing,
       {kBanner, "./game.md is one of the input files. The DOL can not be created."}},
      {"-o: the picture beside the ROM",
       {"-o", "game.png", "game.md", "game.png"},
       "",
       [](const fs::path& w) { writeFile(w / "game.png", kPngSignature); },
       {kBanner, "game.png is one of the input files. The DOL can not be created."}},
      {"-o: the picture of --banner",
       {"--banner", "b.png", "-o", "b.png", "game.md"},
       "",
       [](const fs::path& w) { writeFile(w / "b.png", kPngSignature); },
       {kBanner, "b.png is one of the input files. The DOL can not be created."}},
      {"-o: the picture --art finds",
       {"--art", "art", "-o", pathIn("art", "game.png"), "game.md"},
       "",
       [](const fs::path& w) {
         fs::create_directory(w / "art");
         writeFile(w / "art" / "game.png", kPngSignature);
       },
       {kBanner, pathIn("art", "game.png") + " is one of the input files. The DOL can not be "
                                             "created."}},
      {"a PNG given as the ROM",
       {"-o", "out.iso", "box.png"},
       "",
       [](const fs::path& w) { writeFile(w / "box.png", kPngSignature + pattern(100, 4)); },
       {kBanner,
        "The ROM file box.png is a PNG picture, not a Mega Drive / Genesis ROM; the "
        "emulator can not run it."}},
      {"output is a folder",
       {"game.md"},
       "dols\n",
       [](const fs::path& w) { fs::create_directory(w / "dols"); },
       {kBanner, kPrompt, "dols could not be created. (Is a directory)"}},
      {"-o: a folder",
       {"-o", "dols", "game.md"},
       "",
       [](const fs::path& w) { fs::create_directory(w / "dols"); },
       {kBanner, "dols could not be created. (Is a directory)"}},
      {"output folder missing",
       {"game.md"},
       "nowhere/out.dol\n",
       nothing,
       {kBanner, kPrompt, "nowhere/out.dol could not be created. (No such file or directory)"}},
      {"-o: output folder missing",
       {"-o", "nowhere/out.dol", "game.md"},
       "",
       nothing,
       {kBanner, "nowhere/out.dol could not be created. (No such file or directory)"}},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_);
    fs::create_directory(work_);
    prepare(Template{}, kRom);
    c.arrange(work_);
    const auto before = entries(work_);
    const std::string datafile = readFile(work_ / "kovrel.bin");

    const Outcome o = inject(c.args, c.input);
    EXPECT_EQ(o.out, lines(c.out));
    EXPECT_EQ(o.status, 1);
    // After the line of no ROM, and of no data file, standard error says where to go on.
    const auto said = [&c](const std::string& line) {
      return std::find(c.out.begin(), c.out.end(), line) != c.out.end();
    };
    if (said(kNoArguments)) {
      EXPECT_EQ(o.err, "Try 'kovrelinjector --help'.\n");
    } else if (said(kNotFound)) {
      // A missing file is looked for elsewhere; an empty one is where it should be.
      const bool empty = std::string(c.name) == "empty data file";
      const std::string head = empty ? "kovrel.bin in " : "kovrel.bin was looked for in ";
      const std::string tail = empty ? " is empty.\n"
                                     : "; run kovrelinjector in the folder that holds it, or "
                                       "name the file with --kovrel FILE or with KOVREL_BIN.\n";
      ASSERT_GT(o.err.size(), head.size() + tail.size()) << o.err;
      EXPECT_EQ(o.err.substr(0, head.size()), head) << o.err;
      EXPECT_EQ(o.err.substr(o.err.size() - tail.size()), tail) << o.err;
      const std::string folder =
          o.err.substr(head.size(), o.err.size() - head.size() - tail.size());
      EXPECT_TRUE(fs::equivalent(fs::u8path(folder), work_)) << o.err;
    } else {
      EXPECT_EQ(o.err, "");
    }
    EXPECT_EQ(entries(work_), before);
    EXPECT_EQ(readFile(work_ / "game.md"), kRom);
    EXPECT_EQ(readFile(work_ / "kovrel.bin"), datafile);
  }
}

// Runs that create the output: complete images, and the partial ones a short data file
// leaves behind.
struct ImageCase {
  const char* name;
  Template datafile;
  std::string rom;
  std::vector<std::string> out;  // after the banner and the prompt
  std::size_t written;           // bytes of the complete image expected on disk
};

constexpr std::size_t kWhole = SIZE_MAX;

TEST_F(CliTest, WritesTheImageOrWhatTheDataFileAllows) {
  const std::string success = "out.dol has been created successfully.";
  const auto with = Template::with;
  Template negative = with({-1, INT32_MIN, 2}, 2);
  negative.versions = std::string("\x80\xFF\x7F\x00", 4);
  const std::vector<ImageCase> cases = {
      {"success", Template{}, kRom, {kVersion, success}, kWhole},
      {"extra bytes after chunk 2", with({5, 3, 4}, 20), kRom, {kVersion, success}, kWhole},
      {"all chunks empty", with({0, 0, 0}, 0), kRom, {kVersion, success}, kWhole},
      {"empty ROM", Template{}, "", {kVersion, success}, kWhole},
      {"ROM filling the area",
       Template{},
       startable(pattern(kArea, 3)),
       {kVersion, success},
       kWhole},
      {"ROM ending in fill bytes", Template{}, kRom + "\xFF\xFF", {kVersion, success}, kWhole},
      {"negative lengths and versions",
       negative,
       kRom,
       {"Kovrel version -128.-1 - Gamecube version 127.0", success},
       kWhole},
      {"ends right after chunk 0", with({5, 3, 4}, 5), kRom, {kVersion, kChunk0Error}, 5},
      {"ends right after the header", with({5, 3, 4}, 0), kRom, {kVersion, kChunk0Error}, 0},
      {"chunk 1 needs a byte after it",
       with({5, 3, 0}, 8),
       kRom,
       {kVersion, kLaterChunkError},
       5 + kArea + 3},
      {"chunk 2 one byte short",
       with({5, 3, 4}, 11),
       kRom,
       {kVersion, kLaterChunkError},
       5 + kArea + 3 + 16 + 3},
      {"lone chunk 2 missing", with({0, 0, 1}, 0), kRom, {kVersion, kLaterChunkError}, kArea + 16},
      {"largest lengths over a short file",
       with({INT32_MAX, INT32_MAX, INT32_MAX}, 100),
       kRom,
       {kVersion, kChunk0Error},
       100},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.datafile, c.rom);
    const Outcome o = inject({"game.md"}, "  out.dol second.dol\n");
    std::vector<std::string> expected = {kBanner, kPrompt};
    expected.insert(expected.end(), c.out.begin(), c.out.end());
    EXPECT_EQ(o.out, lines(expected));
    EXPECT_EQ(o.status, c.written == kWhole ? 0 : 1);
    // The name typed is cut at white space, and a DOL written whole that cannot start says why.
    std::vector<std::string> err = {
        "Note: a name ends at white space; the DOL is named out.dol, and \"second.dol\" was not "
        "used."};
    if (c.written == kWhole && c.datafile.front.empty()) {
      err.emplace_back(kNoDol);
    }
    if (c.written == kWhole && c.rom.empty()) {
      err.emplace_back("Warning: game.md is empty; the DOL holds no game.");
    }
    EXPECT_EQ(o.err, lines(err));
    const std::string image = c.datafile.image(c.rom);
    EXPECT_TRUE(readFile(work_ / "out.dol") == image.substr(0, c.written));
    EXPECT_FALSE(fs::exists(work_ / "second.dol"));
  }
}

// An installed tool uses one copy of the data file: --kovrel names it, else KOVREL_BIN, else
// kovrel.bin in the current folder. Where the named file is missing, the run says where it
// looked and which name led there; nothing is written.
TEST_F(CliTest, DataFileNamedByOptionOrVariable) {
  // A folder's name of another script: the variable must reach the tool whole on every system.
  const fs::path elsewhere = root_ / fs::u8path("エミュレータ");
  const std::string shared = (elsewhere / "kovrel.bin").u8string();
  const std::string missing = (root_ / "nowhere.bin").u8string();
  const std::string quotedShared = '"' + shared + '"';
  const std::string folderLine =
      "The data file " + elsewhere.u8string() + " is a folder, not a file; it was not read.";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // before -o out.dol game.md
    const char* variable;           // KOVREL_BIN, or nullptr for none
    bool copyHere;                  // a kovrel.bin in the current folder too, of other bytes
    std::vector<std::string> out;   // after the banner; none for the shared copy's image
    std::string err;                // the start of standard error
  };
  const std::vector<Case> cases = {
      {"--kovrel", {"--kovrel", shared}, nullptr, false, {}, ""},
      {"--kovrel's name taken from here",
       {"--kovrel=../エミュレータ/kovrel.bin"},
       nullptr,
       true,
       {},
       ""},
      {"KOVREL_BIN", {}, shared.c_str(), true, {}, ""},
      {"--kovrel before KOVREL_BIN", {"--kovrel", shared}, missing.c_str(), false, {}, ""},
      {"an empty KOVREL_BIN names nothing",
       {},
       "",
       false,
       {kNotFound},
       "kovrel.bin was looked for in "},
      {"KOVREL_BIN missing",
       {},
       missing.c_str(),
       true,
       {kNotFound},
       "The data file was looked for at " + missing +
           ", the file KOVREL_BIN names; set KOVREL_BIN to the path of kovrel.bin, or give "
           "--kovrel FILE.\n"},
      {"--kovrel missing",
       {"--kovrel", "emu.bin"},
       nullptr,
       true,
       {kNotFound},
       "The data file was looked for at emu.bin in "},
      {"--kovrel a folder", {"--kovrel", elsewhere.u8string()}, nullptr, true, {folderLine}, ""},
      // Found, but of no use: the line says what is wrong with it, not where else to look.
      {"--kovrel an empty file",
       {"--kovrel", "empty.bin"},
       nullptr,
       true,
       {kNotFound},
       "The data file empty.bin in "},
      {"KOVREL_BIN of white space names nothing",
       {},
       " ",
       false,
       {kNotFound},
       "kovrel.bin was looked for in "},
      // cmd's set keeps the quotes of KOVREL_BIN="C:\..."; no Windows name holds one.
      {"KOVREL_BIN in quotes",
       {},
       quotedShared.c_str(),
       false,
       kQuotesInNames ? std::vector<std::string>{kNotFound} : std::vector<std::string>{},
       kQuotesInNames ? "The data file was looked for at " + quotedShared : ""},
  };
  fs::create_directory(elsewhere);
  writeFile(elsewhere / "kovrel.bin", Template{}.bytes());
  Template other;
  other.versions = std::string("\x03\x04\x05\x06", 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_);
    fs::create_directory(work_);
    writeFile(work_ / "game.md", kRom);
    writeFile(work_ / "empty.bin", "");
    if (c.copyHere) {
      writeFile(work_ / "kovrel.bin", other.bytes());
    }
    setVariable("KOVREL_BIN", c.variable);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out.dol", "game.md"});
    const Outcome o = inject(args, "");
    setVariable("KOVREL_BIN", nullptr);
    std::vector<std::string> expected = {kBanner};
    if (c.out.empty()) {
      expected.insert(expected.end(), {kVersion, "out.dol has been created successfully."});
      EXPECT_EQ(o.status, 0);
      EXPECT_TRUE(readFile(work_ / "out.dol") == Template{}.image(kRom));
    } else {
      expected.insert(expected.end(), c.out.begin(), c.out.end());
      EXPECT_EQ(o.status, 1);
      EXPECT_FALSE(fs::exists(work_ / "out.dol"));
    }
    EXPECT_EQ(o.out, lines(expected));
    EXPECT_EQ(o.err.rfind(c.err, 0), 0U) << o.err;
    EXPECT_EQ(o.err.empty(), c.err.empty()) << o.err;
  }
  // The option's file is an input like the ROM: never written over, and never a ROM of a batch.
  writeFile(work_ / "kovrel.bin", other.bytes());
  fs::create_directory(work_ / "roms");
  writeFile(work_ / "roms" / "game.md", kRom);
  fs::copy_file(elsewhere / "kovrel.bin", work_ / "roms" / "emu.bin");
  const Outcome over = inject({"--kovrel", "roms/emu.bin", "-o", "roms/emu.bin", "game.md"}, "");
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.out, lines({kBanner,
                             "roms/emu.bin is one of the input files. The DOL can not be "
                             "created."}));
  EXPECT_TRUE(readFile(work_ / "roms" / "emu.bin") == Template{}.bytes());
  const Outcome batch = inject({"--kovrel", "roms/emu.bin", "-d", "out", "roms"}, "");
  EXPECT_EQ(batch.status, 0) << batch.out << batch.err;
  EXPECT_NE(
      batch.err.find("Note: skipped " + pathIn("roms", "emu.bin") + ", which is the data file."),
      std::string::npos)
      << batch.err;
  EXPECT_TRUE(readFile(work_ / "out" / "game.dol") == Template{}.image(kRom));
  EXPECT_FALSE(fs::exists(work_ / "out" / "emu.dol"));
  // A file of kovrel.bin's name is then a copy of the data file, not it, in a folder or named:
  // passed over as the emulator's template all the same, never built in as a game.
  writeFile(work_ / "roms" / "kovrel.bin", other.bytes());
  const std::string copy = ", which by its name is a copy of the data file.";
  const Outcome copies =
      inject({"--kovrel", "roms/emu.bin", "-d", "copies", "kovrel.bin", "game.md", "roms"}, "");
  EXPECT_EQ(copies.status, 0) << copies.out << copies.err;
  for (const std::string& note :
       {"Note: skipped kovrel.bin" + copy, "Note: skipped " + pathIn("roms", "kovrel.bin") + copy,
        "Note: skipped " + pathIn("roms", "emu.bin") + ", which is the data file."}) {
    EXPECT_NE(copies.err.find(note), std::string::npos) << copies.err;
  }
  EXPECT_EQ(entries(work_ / "copies"), (std::set<std::string>{"game.dol", "game (2).dol"}));
  // Without its name, the option is a usage error before anything is opened.
  const Outcome bare = inject({"game.md", "--kovrel"}, "");
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err, lines({"The option --kovrel needs the name of the data file, such as "
                             "kovrel.bin.",
                             "Try 'kovrelinjector --help'."}));
}

// --fix-checksum on a ROM without a Mega Drive header ("SEGA" at 0x100): bytes 0x18E and 0x18F
// are its program's, and are left as they are, with a note.
TEST_F(CliTest, FixChecksumLeavesAFileWithoutAHeaderAlone) {
  std::string eightBit = startable(pattern(0x8000, 5));
  eightBit.replace(0x7FF0, 8, "TMR SEGA");
  eightBit[0x7FFF] = '\x4C';  // the region's nibble: a Master System sold abroad
  const struct {
    const char* name;
    std::string rom;
  } cases[] = {{"no header", startable(pattern(0x1001, 7))}, {"a Master System ROM", eightBit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.rom.substr(0x100, 16).find("SEGA"), 0U);
    prepare(Template{}, c.rom);
    const Outcome o = inject({"--fix-checksum", "-o", "fixed.dol", "game.md"}, "");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(readFile(work_ / "fixed.dol") == Template{}.image(c.rom));
    EXPECT_NE(o.err.find("Note: game.md has no Mega Drive header (SEGA at 0x100), so no checksum "
                         "to mend; it was left as it is.\n"),
              std::string::npos)
        << o.err;
  }
}

TEST_F(CliTest, ShortHeaderLeavesAnEmptyOutput) {
  prepare(Template{}, kRom);
  writeFile(work_ / "kovrel.bin", Template{}.bytes().substr(0, 7));
  const Outcome o = inject({"game.md"}, "out.dol");
  EXPECT_EQ(o.out, lines({kBanner, kPrompt, kChunk0Error}));
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(fs::exists(work_ / "out.dol"));
  EXPECT_EQ(fs::file_size(work_ / "out.dol"), 0U);
}

// The same names pass on every system: the limit is 63 bytes of UTF-8.
TEST_F(CliTest, NamesOfSixtyThreeBytesWork) {
  for (const std::string& name : {std::string(63, 'n'), times(21, "\u30BD")}) {
    SCOPED_TRACE(name);
    prepare(Template{}, kRom);
    const Outcome o = inject({"game.md"}, name);
    EXPECT_EQ(o.out, lines({kBanner, kPrompt, kVersion, name + " has been created successfully."}));
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(readFile(work_ / fs::u8path(name)) == Template{}.image(kRom));
  }
}

// Names in other scripts, as ROM and as output: the file on disk has exactly that name, and
// the lines show it as it was given (UTF-8, standard output being a file here).
TEST_F(CliTest, UnicodeNames) {
  const std::vector<std::string> names = {
      "\u30BD\u30CB\u30C3\u30AF_\u0401\u0436",  // Japanese and Cyrillic
      "\u0401\u0436\u0438\u043A",               // Cyrillic
      "Caf\u00E9-\u00D1and\u00FA-\u00D8re",     // accented Latin
      "\U0001F3AE-\U0001D11E",                  // outside the Basic Multilingual Plane
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    fs::remove_all(work_);
    fs::create_directory(work_);
    const std::string rom = name + ".md";
    const std::string out = name + ".dol";
    writeFile(work_ / "kovrel.bin", Template{}.bytes());
    writeFile(work_ / fs::u8path(rom), kRom);
    const Outcome o = inject({rom}, out + "\n");
    EXPECT_EQ(o.out, lines({kBanner, kPrompt, kVersion, out + " has been created successfully."}));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(entries(work_), (std::set<std::string>{"kovrel.bin", rom, out}));
    EXPECT_TRUE(readFile(work_ / fs::u8path(out)) == Template{}.image(kRom));

    const Outcome missing = inject({name + ".bin"}, "");
    EXPECT_EQ(missing.out, lines({kBanner, "The ROM file " + name +
                                               ".bin could not be opened. (No such file or "
                                               "directory)"}));
  }
}

// A data file whose chunk 0 is no DOL a console can start still makes its DOL, byte for byte,
// with the first fault named; one a disc's apploader would not load, only in a disc image.
TEST_F(CliTest, DolThatCannotStartIsWrittenWithAWarning) {
  Template noise = Template::with({0x200, 3, 4}, 0x207);
  prepare(noise, kRom);
  Outcome o = inject({"game.md"}, "out.dol\n");
  EXPECT_EQ(o.out, lines({kBanner, kPrompt, kVersion, "out.dol has been created successfully."}));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err.rfind("Warning: kovrel.bin holds no DOL that a GameCube can start: ", 0), 0U)
      << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_TRUE(readFile(work_ / "out.dol") == noise.image(kRom));

  Template high;
  high.front.replace(0x48, 4, be32(0x81300000));  // where the disc's apploader is no more
  high.front.replace(0xE0, 4, be32(0x81300000));
  prepare(high, kRom);
  EXPECT_EQ(inject({"game.md"}, "out.dol\n").err, "");
  o = inject({"game.md"}, "out.iso\n");
  EXPECT_EQ(o.err,
            "Warning: the disc image can not boot: text section 0 reaches 0x81300004, above "
            "0x81200000, where the disc's apploader is loaded.\n");
  EXPECT_EQ(o.status, 0);
}

TEST_F(CliTest, LargerRomIsCutWithAWarning) {
  const std::string rom = startable(pattern(kArea + 4096, 5));
  prepare(Template{}, rom);
  const Outcome o = inject({"game.md"}, "out.dol\n");
  EXPECT_EQ(o.out, lines({kBanner, kPrompt, kVersion, "out.dol has been created successfully."}));
  EXPECT_EQ(o.err, kWarning);
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(readFile(work_ / "out.dol") == Template{}.image(rom.substr(0, kArea)));
}

// A closed standard descriptor must not be taken over by the ROM or the image.
TEST_F(CliTest, ClosedStandardDescriptors) {
  prepare(Template{}, kRom);
  Outcome o = inject({"game.md"}, "out.dol\n", {kStdin, 0, {}});
  EXPECT_EQ(o.out,
            lines({kBanner, kPrompt, "No filename was entered. The DOL can not be created."}));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(entries(work_), (std::set<std::string>{"game.md", "kovrel.bin"}));

  o = inject({"game.md"}, "out.dol\n", {kStdout, 0, {}});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(readFile(work_ / "out.dol") == Template{}.image(kRom));
}

// Standard streams that are the ROM's own file, as a redirection makes them: standard input is
// the ROM or the prompt, never both, and standard output gets no line, not even the first.
TEST_F(CliTest, StandardStreamsThatAreTheRom) {
  prepare(Template{}, kRom);
  const std::set<std::string> before = entries(work_);
  // The tests' standard input is this file, holding what they give it.
  const std::string input = (root_ / "stdin").string();
  const Outcome asked = inject({input}, kRom);
  EXPECT_EQ(asked.out, lines({kBanner, "The ROM file " + input +
                                           " is standard input, where the name of the DOL would "
                                           "be asked for; name it with -o NAME or -d DIR."}));
  EXPECT_EQ(asked.status, 1);
  EXPECT_EQ(entries(work_), before);
  const Outcome named = inject({"-o", "out.dol", input}, kRom);
  EXPECT_EQ(named.status, 0) << named.out;
  EXPECT_TRUE(readFile(work_ / "out.dol") == Template{}.image(kRom));
  fs::remove(work_ / "out.dol");

  // Standard output made the ROM's file (emptied by the tests' redirection, so the run would
  // refuse it after its banner if it ran that far).
  const Outcome into = inject({"-o", "out.dol", "game.md"}, "", {-1, 0, work_ / "game.md"});
  EXPECT_EQ(into.out, "");
  EXPECT_EQ(into.err, "Standard output is the input file game.md; nothing was written into it.\n");
  EXPECT_EQ(into.status, 1);
  EXPECT_EQ(entries(work_), before);
}

#ifdef _WIN32
// Names that Windows maps to devices, which would swallow the image or hang the run.
TEST_F(CliTest, DeviceNamesAreRefused) {
  prepare(Template{}, kRom);
  const auto before = entries(work_);
  for (const std::string name :
       {"nul", "NUL.dol", "con.dol", "aux", "com1.txt", "lpt9.dol", "\\\\.\\NUL", "dir\\Prn.x.y"}) {
    SCOPED_TRACE(name);
    const Outcome o = inject({"game.md"}, name + "\n");
    EXPECT_EQ(o.out, lines({kBanner, kPrompt,
                            name + " is a device, not a file. The DOL can not be created."}));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(entries(work_), before);
  }
}

// A ROM or patch path that names a device: refused before the prompt, and never opened (a serial
// port could hang the run; the null device would make an empty ROM of it).
TEST_F(CliTest, DeviceNamesAreRefusedAsTheRom) {
  prepare(Template{}, kRom);
  const auto before = entries(work_);
  for (const std::string name :
       {"nul", "NUL.md", "\\\\.\\NUL", "aux", "Aux.bin", "com1", "lpt1.gen", "CONIN$", "conout$"}) {
    SCOPED_TRACE(name);
    const Outcome o = inject({name}, "out.dol\n");
    EXPECT_EQ(o.out, lines({kBanner, "The ROM file " + name + " is a device, not a file."}));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(entries(work_), before);
    // And as a patch, never opened either.
    const Outcome patched = inject({"--patch", name, "game.md"}, "out.dol\n");
    EXPECT_EQ(patched.out,
              lines({kBanner, "The patch file " + name + " is a device, not a file."}));
    EXPECT_EQ(patched.status, 1);
    EXPECT_EQ(entries(work_), before);
  }
}
#endif

// What only POSIX systems have: pipes from the shell, FIFOs, file-size limits, byte
// names, mounts, /dev/full and permission bits.
#ifndef _WIN32

TEST_F(CliTest, RomThroughAPipe) {
  for (const std::size_t size : {std::size_t{1000}, kArea + 1}) {
    SCOPED_TRACE(size);
    const std::string rom = startable(pattern(size, 6));
    prepare(Template{}, rom);
    const Outcome o = run(shell("exec \"$@\" <(cat game.md)"), "out.dol\n");
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.err, size > kArea ? kWarning : "");
    EXPECT_TRUE(readFile(work_ / "out.dol") == Template{}.image(rom));
  }
}

// The disk filling up anywhere in the image: every path that writes (in-kernel chunk
// copies, ROM blocks, the repeated fill, the security block) must stop, say so, and, under a
// typed name, leave exactly the bytes that fitted; under a name given with -o, nothing. The
// limit raises SIGXFSZ, as under `ulimit -f`, which must not end the run.
TEST_F(CliTest, OutputCutShortAnywhereIsAFailure) {
  const Template t = Template::with({300000, 70000, 200000}, 570001);
  const std::string rom = pattern(1500000, 7);
  const std::string image = t.image(rom);
  prepare(t, rom);
  const std::uint64_t romArea = 300000;
  const std::uint64_t fill = romArea + 1500000;
  const std::uint64_t chunk1 = romArea + kArea;
  const std::uint64_t code = chunk1 + 70000;
  const std::uint64_t chunk2 = code + 16;
  const std::string failed =
      "There was an error writing out.dol. The DOL can not be created. (File too large)";
  struct Naming {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> out;
    bool whole;  // written whole or not at all
  };
  const std::vector<Naming> namings = {
      {"typed", {"game.md"}, "out.dol\n", {kBanner, kPrompt, kVersion, failed}, false},
      {"-o", {"-o", "out.dol", "game.md"}, "", {kBanner, kVersion, failed}, true},
  };
  for (const Naming& naming : namings) {
    SCOPED_TRACE(naming.what);
    for (const std::uint64_t limit :
         {std::uint64_t{1000}, romArea - 7, romArea + 65536 + 3, fill + 4095, fill + 1000000,
          chunk1 + 1, code + 8, chunk2 + 150000, image.size() - 1}) {
      SCOPED_TRACE(limit);
      fs::remove(work_ / "out.dol");
      const Outcome o = inject(naming.args, naming.input, {-1, limit, {}});
      EXPECT_EQ(o.out, lines(naming.out));
      EXPECT_EQ(o.status, 1);
      if (naming.whole) {
        EXPECT_EQ(entries(work_), (std::set<std::string>{"game.md", "kovrel.bin"}));
      } else {
        EXPECT_TRUE(readFile(work_ / "out.dol") == image.substr(0, limit));
      }
    }
    const Outcome o = inject(naming.args, naming.input, {-1, image.size(), {}});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(readFile(work_ / "out.dol") == image);
  }
}

// -o over a file that is there: the old file stays whole until the new one is, and then gives
// way to it, keeping its permission bits; whatever fails, no other file is left behind.
TEST_F(CliTest, NamedOutputReplacesTheOldFileOnlyOnceWhole) {
  const std::string rom = startable(pattern(200000, 12));
  const std::string old = "an older file of this name";
  struct Case {
    const char* what;
    Template datafile;
    std::uint64_t fileSize;
    bool made;
  };
  const std::vector<Case> cases = {
      {"made", Template{}, 0, true},
      {"a data file short in chunk 2", Template::with({100, 3, 70000}, 5000), 0, false},
      {"a file-size limit", Template{}, 100000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prepare(c.datafile, rom);
    writeFile(work_ / "out.dol", old);
    fs::permissions(work_ / "out.dol", fs::perms::owner_read | fs::perms::owner_write);
    const Outcome o = inject({"-o", "out.dol", "game.md"}, "", {-1, c.fileSize, {}});
    EXPECT_EQ(o.status, c.made ? 0 : 1) << o.out;
    EXPECT_TRUE(readFile(work_ / "out.dol") == (c.made ? c.datafile.image(rom) : old));
    EXPECT_EQ(fs::status(work_ / "out.dol").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(entries(work_), (std::set<std::string>{"game.md", "kovrel.bin", "out.dol"}));
  }
}

// Names that others own, or that change under the run: each goes where the user meant.
TEST_F(CliTest, OutputsTheSystemNamesOrOthersChange) {
  const std::string rom = startable(pattern(20000, 13));
  prepare(Template{}, rom);
  // A link to the file standard output is open on, as /dev/stdout is: the DOL goes into that
  // file, and the link, which is not the run's, stays.
  fs::create_symlink("/proc/self/fd/1", work_ / "stdout");
  const fs::path caught = root_ / "caught";
  const Outcome toStream = inject({"-o", "stdout", "game.md"}, "", {-1, 0, caught});
  EXPECT_EQ(toStream.status, 0) << toStream.out;
  EXPECT_EQ(fs::read_symlink(work_ / "stdout"), "/proc/self/fd/1");
  EXPECT_EQ(readFile(caught).substr(0, 4), Template{}.image(rom).substr(0, 4));
  fs::remove(work_ / "stdout");

  // A typed name with a NUL byte would reach another file than the one the line names.
  const Outcome nul = inject({"game.md"}, std::string("game\0.dol\n", 10));
  EXPECT_EQ(nul.out, lines({kBanner, kPrompt,
                            "The filename holds a NUL byte, which no file name can hold. The DOL "
                            "can not be created."}));
  EXPECT_EQ(nul.status, 1);

  // A ROM of the run deleted while the tool waits for the first name may leave its identity to
  // the DOL made next; that DOL is no input.
  writeFile(work_ / "b.md", rom);
  const Outcome gone = run(shell(R"(mkfifo answers || exit 99
"$@" game.md b.md <answers >out 2>err & tool=$!
exec 3>answers
until grep -q "^Enter a filename" out 2>/dev/null; do sleep 0.05; done
rm b.md
printf 'new.dol
' >&3
exec 3>&-
wait $tool; status=$?
cat out; exit $status)"),
                           "");
  EXPECT_NE(gone.out.find("new.dol has been created successfully."), std::string::npos) << gone.out;
  EXPECT_TRUE(readFile(work_ / "new.dol") == Template{}.image(rom));
  EXPECT_EQ(entries(work_),
            (std::set<std::string>{"answers", "err", "game.md", "kovrel.bin", "new.dol", "out"}));

  // Ended by a signal while its image is half written: the name keeps what it held, and the
  // temporary file goes too.
  ASSERT_EQ(::mkfifo((work_ / "slow.md").c_str(), 0644), 0);
  writeFile(work_ / "kept.dol", "kept");
  const Outcome ended = run(shell(R"({ head -c 70000 /dev/zero; sleep 30; } >slow.md &
"$@" -o kept.dol slow.md >/dev/null & tool=$!
until ls .kovrel-*.tmp >/dev/null 2>&1; do sleep 0.05; done
kill -TERM $tool; wait $tool; status=$?
kill %1 2>/dev/null; exit $status)"),
                            "");
  EXPECT_EQ(ended.status, 128 + SIGTERM);
  EXPECT_EQ(readFile(work_ / "kept.dol"), "kept");
  for (const std::string& name : entries(work_)) {
    EXPECT_EQ(name.rfind(".kovrel-", 0), std::string::npos) << name;
  }
}

// The tool (`argv`) writing `-o kept.dol` (or into `-d folder`) from a FIFO that has given it
// `head` and holds the rest back, once its temporary file has bytes; returns its wait status
// after `signal`, and then the rest, if it is still running. A caller that ignores the signal is
// the shell under nohup.
int signalledMidWrite(std::vector<std::string> argv, const fs::path& work, int signal, bool ignored,
                      const std::string& head, const std::string& rest,
                      const std::string& folder = {}) {
  const fs::path fifo = work / "slow.md";
  fs::remove(fifo);
  if (::mkfifo(fifo.c_str(), 0644) != 0) {
    return -1;
  }
  if (folder.empty()) {
    argv.insert(argv.end(), {"-o", "kept.dol", "slow.md"});
  } else {
    argv.insert(argv.end(), {"-d", folder, "slow.md"});
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (std::string& arg : argv) {
      args.push_back(arg.data());
    }
    args.push_back(nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    const rlimit noCore{0, 0};  // the signals that dump one would leave it in the folder
    if (::chdir(work.c_str()) != 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 ||
        ::dup2(null, 2) < 0 || ::setrlimit(RLIMIT_CORE, &noCore) != 0 ||
        ::signal(signal, ignored ? SIG_IGN : SIG_DFL) == SIG_ERR) {
      std::_Exit(127);
    }
    ::execvp(args[0], args.data());
    std::_Exit(127);
  }
  int status = -1;
  bool ended = false;  // and reaped: its number may be another process's by then
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunTimeoutMs);
  const auto waiting = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ended = ended || ::waitpid(pid, &status, WNOHANG) == pid;
    return std::chrono::steady_clock::now() < deadline && !ended;
  };
  // Opened without waiting, so that a tool that never opens it cannot hang the test.
  int feed = -1;
  while ((feed = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && waiting()) {
  }
  const auto put = [&](const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size() && feed >= 0;) {
      const ssize_t n = ::write(feed, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (errno != EAGAIN || !waiting()) {
        return;
      }
    }
  };
  put(head);
  const auto temporaryHasBytes = [&] {
    std::error_code missing;  // until the run makes the folder
    for (const auto& entry : fs::directory_iterator(work / folder, missing)) {
      if (entry.path().filename().string().rfind(".kovrel-", 0) == 0) {
        std::error_code error;
        return fs::file_size(entry.path(), error) > 0 && !error;
      }
    }
    return false;
  };
  while (!temporaryHasBytes() && waiting()) {
  }
  if (!ended) {
    ::kill(pid, signal);
  }
  put(rest);
  if (feed >= 0) {
    ::close(feed);
  }
  while (waiting()) {
  }
  if (!ended) {
    // A run that hangs is ended, and its status says so.
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return status;
}

// Every signal whose default ends the process removes the temporary file of a run it ends
// halfway: the name keeps what it held, and the run ends as that signal ends it. A signal the
// caller ignores leaves the run to finish.
TEST_F(CliTest, EndingSignalsRemoveTheTemporaryFile) {
  const std::string rom = startable(pattern(200000, 13));
  prepare(Template{}, rom);
  const std::string head = rom.substr(0, 70000);
  struct Case {
    const char* name;
    int signal;
  };
  std::vector<Case> cases = {
      {"SIGHUP", SIGHUP},   {"SIGINT", SIGINT},   {"SIGQUIT", SIGQUIT},
      {"SIGILL", SIGILL},   {"SIGTRAP", SIGTRAP}, {"SIGABRT", SIGABRT},
      {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2}, {"SIGALRM", SIGALRM},
      {"SIGTERM", SIGTERM}, {"SIGXCPU", SIGXCPU}, {"SIGVTALRM", SIGVTALRM},
      {"SIGPROF", SIGPROF}, {"SIGSYS", SIGSYS},   {"SIGPIPE", SIGPIPE},
      {"SIGXFSZ", SIGXFSZ},
#ifdef __linux__
      {"SIGIO", SIGIO},     {"SIGPWR", SIGPWR},   {"SIGSTKFLT", SIGSTKFLT},
#endif
  };
  // The sanitizers' runtime reports these itself, and keeps them.
  if (!kSanitized) {
    cases.insert(cases.end(), {{"SIGBUS", SIGBUS}, {"SIGFPE", SIGFPE}, {"SIGSEGV", SIGSEGV}});
  }
#ifdef SIGRTMIN
  // An emulator of another machine numbers them its own way.
  if (*KOVREL_TOOL_EMULATOR == '\0') {
    cases.insert(cases.end(),
                 {{"SIGRTMIN", SIGRTMIN}, {"SIGRTMIN+3", SIGRTMIN + 3}, {"SIGRTMAX", SIGRTMAX}});
  }
#endif
  // A tool that ends before it has read the feed fails the test's write, not the test.
  using Handler = void (*)(int);
  const Handler before = ::signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(work_ / "kept.dol", "kept");
    const int status = signalledMidWrite(tool(), work_, c.signal, false, head, "");
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(readFile(work_ / "kept.dol"), "kept");
    EXPECT_EQ(entries(work_),
              (std::set<std::string>{"game.md", "kept.dol", "kovrel.bin", "slow.md"}));
    // What one signal leaves would be counted against the next.
    for (const std::string& name : entries(work_)) {
      if (name.rfind(".kovrel-", 0) == 0) {
        fs::remove(work_ / name);
      }
    }
  }
  for (const int ignored : {SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE}) {
    SCOPED_TRACE(ignored);
    writeFile(work_ / "kept.dol", "kept");
    const int status =
        signalledMidWrite(tool(), work_, ignored, true, head, rom.substr(head.size()));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(readFile(work_ / "kept.dol") == Template{}.image(rom));
    EXPECT_EQ(entries(work_),
              (std::set<std::string>{"game.md", "kept.dol", "kovrel.bin", "slow.md"}));
  }
  // The -d folder the run made goes with the file; one that was there stays, empty.
  for (const int signal : {SIGTERM, SIGINT, SIGPIPE}) {
    SCOPED_TRACE(signal);
    fs::remove_all(work_ / "kept.dol");
    const int status = signalledMidWrite(tool(), work_, signal, false, head, "", "made");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(entries(work_), (std::set<std::string>{"game.md", "kovrel.bin", "slow.md"}));
    fs::create_directory(work_ / "there");
    const int kept = signalledMidWrite(tool(), work_, signal, false, head, "", "there");
    EXPECT_TRUE(WIFSIGNALED(kept) && WTERMSIG(kept) == signal) << kept;
    EXPECT_TRUE(entries(work_ / "there").empty());
    fs::remove(work_ / "there");
  }
  static_cast<void>(::signal(SIGPIPE, before));
}

// A signal that comes as the temporary file is made, as it takes the output's name or as the
// -d folder is made, removes what the run made: each waits until what it would remove is
// registered, or no longer is. strace sends it as the tool enters the call: the creation, and
// each kind of call that follows it before the run writes.
TEST_F(CliTest, ASignalAsTheTemporaryFileIsMadeOrNamedLeavesNothingBehind) {
  if (*KOVREL_TOOL_EMULATOR != '\0' ||
      run({"strace", "-qq", "-o", "/dev/null", "true"}, "").status != 0) {
    GTEST_SKIP() << "strace cannot trace the tool here";
  }
  const std::string rom = startable(pattern(200000, 13));
  prepare(Template{}, rom);
  // The leak check of a sanitized build does not run under a tracer.
  const auto underStrace = [this](const std::string& options, const std::string& output) {
    std::string script = "ASAN_OPTIONS=detect_leaks=0 strace -qq ";
    script += options;
    script += " \"$@\" ";
    script += output;
    script += " game.md; exit $?";
    return run(shell(script), "");
  };
  struct Injection {
    std::string output;   // -o out.dol or -d made
    std::string syscall;  // its name, and which of its calls
    int when;
  };
  std::vector<Injection> injections;
  for (const std::string output : {"-o out.dol", "-d made"}) {
    const Outcome traced = underStrace("-o " + (root_ / "trace").string(), output);
    ASSERT_EQ(traced.status, 0) << traced.out << traced.err;
    std::map<std::string, int> calls;
    std::set<std::string> after;  // the kinds of call since the creation
    bool created = false;
    std::istringstream trace(readFile(root_ / "trace"));
    for (std::string traceLine; std::getline(trace, traceLine);) {
      const std::size_t open = traceLine.find('(');
      if (open == std::string::npos || traceLine.rfind("---", 0) == 0) {
        continue;
      }
      const std::string name = traceLine.substr(0, open);
      const int when = ++calls[name];
      const bool creation = traceLine.find("O_EXCL") != std::string::npos;
      created = created || creation;
      if ((creation || (created && after.size() < 6 && after.insert(name).second)) ||
          name == "rename" || name.rfind("mkdir", 0) == 0) {
        injections.push_back({output, name, when});
      }
    }
    ASSERT_TRUE(created);
    fs::remove_all(work_ / "out.dol");
    fs::remove_all(work_ / "made");
  }
  const std::string image = Template{}.image(rom);
  for (const Injection& i : injections) {
    SCOPED_TRACE(i.output + ", " + i.syscall + " " + std::to_string(i.when));
    const Outcome o = underStrace(
        "-o /dev/null -e inject=" + i.syscall + ":signal=TERM:when=" + std::to_string(i.when),
        i.output);
    EXPECT_EQ(o.status, 128 + SIGTERM) << o.out << o.err;
    // Renamed, the output is whole, and stays.
    std::set<std::string> left = entries(work_);
    if (left.erase("out.dol") != 0) {
      EXPECT_TRUE(readFile(work_ / "out.dol") == image);
    }
    if (left.erase("made") != 0) {
      EXPECT_TRUE(readFile(work_ / "made" / "game.dol") == image);
      EXPECT_EQ(entries(work_ / "made"), std::set<std::string>{"game.dol"});
    }
    EXPECT_EQ(left, (std::set<std::string>{"game.md", "kovrel.bin"}));
    // What one call leaves would be counted against the next.
    for (const std::string& name : left) {
      if (name != "game.md" && name != "kovrel.bin") {
        fs::remove_all(work_ / name);
      }
    }
    fs::remove_all(work_ / "out.dol");
    fs::remove_all(work_ / "made");
  }
}

// A mapped ROM cut short by another program after it was read in: its pages are gone, and the
// fault ends the run as SIGBUS does, without the temporary file. Each write waits, so that the
// ROM is cut between the temporary file's creation and the first read of the mapping.
TEST_F(CliTest, MappedRomCutShortEndsTheRunWithoutTheTemporaryFile) {
  if (kSanitized || *KOVREL_TOOL_EMULATOR != '\0' ||
      run({"strace", "-qq", "-o", "/dev/null", "true"}, "").status != 0) {
    GTEST_SKIP() << "strace cannot trace the tool here, or a sanitizer reports the fault itself";
  }
  writeFile(work_ / "kovrel.bin", Template{}.bytes());
  writeFile(work_ / "game.md", startable(pattern(1 << 20, 4)));
  writeFile(work_ / "p.ips", std::string("PATCH\0\x10\0\0\x01\x41"
                                         "EOF",
                                         14));
  writeFile(work_ / "kept.dol", "kept");
  const Outcome o =
      run(shell(R"(strace -qq -o /dev/null -e trace=write,writev,copy_file_range,sendfile \
  -e inject=write,writev,copy_file_range,sendfile:delay_enter=500000 \
  "$@" -o kept.dol -p p.ips game.md >/dev/null 2>&1 & tool=$!
until ls .kovrel-*.tmp >/dev/null 2>&1 || ! kill -0 $tool 2>/dev/null; do sleep 0.01; done
: >game.md
wait $tool)"),
          "");
  EXPECT_EQ(o.status, 128 + SIGBUS) << o.out << o.err;
  EXPECT_EQ(readFile(work_ / "kept.dol"), "kept");
  EXPECT_EQ(entries(work_), (std::set<std::string>{"game.md", "kept.dol", "kovrel.bin", "p.ips"}));
}

// A ROM that can only be read front to back takes the plain path through the process. The data
// file, read again for every DOL of a run, must be a regular file: a FIFO or a device there is
// refused, without waiting for a writer.
TEST_F(CliTest, InputsThroughFifos) {
  const std::string rom = pattern(200000, 9);
  const Template t = Template::with({100000, 3, 70000}, 170003);
  prepare(t, rom);
  fs::rename(work_ / "game.md", root_ / "rom");
  ASSERT_EQ(::mkfifo((work_ / "game.md").c_str(), 0644), 0);
  const std::string feed = "cat " + (root_ / "rom").string() + " > game.md & exec \"$@\" game.md";
  const Outcome o = run(shell(feed), "out.dol\n");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_TRUE(readFile(work_ / "out.dol") == t.image(rom));

  fs::remove(work_ / "out.dol");
  fs::remove(work_ / "game.md");
  writeFile(work_ / "game.md", rom);
  fs::remove(work_ / "kovrel.bin");
  for (const char* kind : {"a FIFO nobody writes to", "a link to /dev/zero", "a socket"}) {
    SCOPED_TRACE(kind);
    fs::remove(work_ / "kovrel.bin");
    const std::string path = (work_ / "kovrel.bin").string();
    int socket = -1;
    if (kind[2] == 'F') {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else if (kind[2] == 'l') {
      fs::create_symlink("/dev/zero", path);
    } else {
      // Open refuses a socket itself, before the file can be looked at.
      socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof address.sun_path);
      std::copy(path.begin(), path.end(), address.sun_path);
      ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    const std::set<std::string> before = entries(work_);
    const Outcome refused = inject({"-o", "out.dol", "game.md"}, "");
    EXPECT_EQ(refused.out, lines({kBanner,
                                  "The data file kovrel.bin is not a regular file (a FIFO, a "
                                  "device or a socket); it was not read."}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(entries(work_), before);
    if (socket >= 0) {
      ::close(socket);
    }
  }
}

// Standard input is either an input or the prompt. Where a name would be asked for, an input
// that is standard input, however it is reached, is refused before anything is read; with -o or
// -d the same input is read as any pipe is.
TEST_F(CliTest, StandardInputIsAnInputOrThePrompt) {
  const std::string rom = startable(pattern(200000, 14));
  prepare(Template{}, rom);
  fs::create_directory(work_ / "roms");
  writeFile(work_ / "roms" / "game.md", rom);
  // Writes X at 0x200.
  writeFile(work_ / "fix.ips", std::string("PATCH\0\2\0\0\1XEOF", 14));
  std::vector<std::uint16_t> unused;
  const std::vector<unsigned char> png = testing::makePng({30, 40, 6, 8, false, false}, unused);
  writeFile(work_ / "pic.png", std::string(png.begin(), png.end()));
  fs::create_directory(work_ / "art");
  writeFile(work_ / "art" / "game.png", std::string(png.begin(), png.end()));
  ASSERT_EQ(inject({"--banner", "pic.png", "-o", "drawn.iso", "game.md"}, "").status, 0);
  const std::string drawn = readFile(work_ / "drawn.iso");
  fs::remove(work_ / "drawn.iso");
  const std::set<std::string> before = entries(work_);

  const auto refused = [](const std::string& what, const std::string& path) {
    return lines({kBanner, "The " + what + " file " + path +
                               " is standard input, where the name of the DOL would be asked "
                               "for; name it with -o NAME or -d DIR."});
  };
  const struct {
    const char* name;
    std::string script;
    std::string out;
  } cases[] = {
      {"a pipe as /dev/stdin", "cat game.md | exec \"$@\" /dev/stdin",
       refused("ROM", "/dev/stdin")},
      {"a pipe as /dev/fd/0", "cat game.md | exec \"$@\" /dev/fd/0", refused("ROM", "/dev/fd/0")},
      {"the file it comes from", "exec \"$@\" game.md <game.md", refused("ROM", "game.md")},
      {"a FIFO", "mkfifo f || exit 99; cat game.md >f & exec \"$@\" f <f", refused("ROM", "f")},
      {"a ROM found in a folder", "exec \"$@\" roms <roms/game.md", refused("ROM", "roms/game.md")},
      {"a patch", "cat fix.ips | exec \"$@\" -p /dev/stdin game.md",
       refused("patch", "/dev/stdin")},
      {"a picture", "cat pic.png | exec \"$@\" --banner /dev/stdin game.md",
       refused("picture", "/dev/stdin")},
      {"a picture found by --art", "exec \"$@\" --art art game.md <art/game.png",
       refused("picture", pathIn("art", "game.png"))},
      {"the data file", "exec \"$@\" game.md <kovrel.bin", refused("data", "kovrel.bin")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run(shell(c.script), "out.dol\n");
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.status, 1);
    std::set<std::string> after = entries(work_);
    after.erase("f");
    EXPECT_EQ(after, before);
  }

  std::string patched = rom;
  patched[0x200] = 'X';
  const struct {
    const char* name;
    std::string script;
    fs::path output;
    std::string image;
  } named[] = {
      {"the ROM with -o", "cat game.md | exec \"$@\" -o x.dol /dev/stdin", "x.dol",
       Template{}.image(rom)},
      {"the ROM with -d", "cat game.md | exec \"$@\" -d out /dev/stdin",
       fs::path("out") / "stdin.dol", Template{}.image(rom)},
      {"a patch with -o", "cat fix.ips | exec \"$@\" -p /dev/stdin -o p.dol game.md", "p.dol",
       Template{}.image(patched)},
      {"a picture with -o", "cat pic.png | exec \"$@\" --banner /dev/stdin -o d.iso game.md",
       "d.iso", drawn},
  };
  for (const auto& c : named) {
    SCOPED_TRACE(c.name);
    const Outcome o = run(shell(c.script), "");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(readFile(work_ / c.output) == c.image);
  }
}

// A standard stream that is an input file is refused before a line is written into it, as cat
// refuses it: the line goes on the other stream, and nowhere where both are inputs. --help reads
// no input, and says its text wherever it is sent.
TEST_F(CliTest, StreamsIntoAnInputAreRefused) {
  const std::string rom = startable(pattern(20000, 15));
  prepare(Template{}, rom);
  fs::create_directory(work_ / "roms");
  writeFile(work_ / "roms" / "game.md", rom);
  writeFile(work_ / "fix.ips", std::string("PATCH\0\2\0\0\1XEOF", 14));
  writeFile(work_ / "pic.png", kPngSignature);
  fs::create_directory(work_ / "art");
  writeFile(work_ / "art" / "game.png", kPngSignature);
  const auto contents = [this] {
    std::map<fs::path, std::string> kept;
    for (const fs::path& file :
         {fs::path("game.md"), fs::path("kovrel.bin"), fs::path("roms") / "game.md",
          fs::path("fix.ips"), fs::path("pic.png"), fs::path("art") / "game.png"}) {
      kept[file] = readFile(work_ / file);
    }
    return kept;
  };
  const std::map<fs::path, std::string> kept = contents();
  const std::set<std::string> before = entries(work_);
  const auto line = [](const std::string& stream, const std::string& path) {
    return stream + " is the input file " + path + "; nothing was written into it.\n";
  };
  const struct {
    const char* name;
    std::string script;
    std::string out;
    std::string err;
  } cases[] = {
      {"standard output", "exec \"$@\" -o x.dol game.md >>game.md", "",
       line("Standard output", "game.md")},
      {"standard error", "exec \"$@\" -o x.dol game.md 2>>game.md",
       line("Standard error", "game.md"), ""},
      {"both", "exec \"$@\" -o x.dol game.md >>game.md 2>&1", "", ""},
      {"with the name to be typed", "exec \"$@\" game.md >>game.md", "",
       line("Standard output", "game.md")},
      {"the data file", "exec \"$@\" -o x.dol game.md >>kovrel.bin", "",
       line("Standard output", "kovrel.bin")},
      {"a ROM found in a folder", "exec \"$@\" -d out roms >>roms/game.md", "",
       line("Standard output", "roms/game.md")},
      {"a patch", "exec \"$@\" -p fix.ips -o x.dol game.md 2>>fix.ips",
       line("Standard error", "fix.ips"), ""},
      {"a picture", "exec \"$@\" --banner pic.png -o x.iso game.md >>pic.png", "",
       line("Standard output", "pic.png")},
      {"words that do not parse", "exec \"$@\" --bogus game.md >>game.md", "",
       line("Standard output", "game.md")},
      {"a picture found by --art", "exec \"$@\" --disc -d out --art art game.md >>art/game.png", "",
       line("Standard output", pathIn("art", "game.png"))},
      {"a picture found by --art, on standard error",
       "exec \"$@\" --disc -d out --art art game.md 2>>art/game.png",
       line("Standard error", pathIn("art", "game.png")), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run(shell(c.script), "x.dol\n");
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(entries(work_), before);
    EXPECT_TRUE(contents() == kept);
  }
  const Outcome help = run(shell("exec \"$@\" --help game.md >>game.md"), "");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(readFile(work_ / "game.md").rfind(rom + "Usage: kovrelinjector ", 0), 0U);
}

// An output is never where the run's lines go, nor standard input's file, by whatever name it
// reaches them. Named before the first line at one stream's file, it gets the image alone and
// that stream's lines go to the other; at both streams' file, or typed where lines have gone
// already, it is refused; at standard input's file (where the answers come from, or a pipe
// nobody would empty) it is refused, and a batch goes on with the next ROM.
TEST_F(CliTest, OutputsAtTheStandardStreamsFiles) {
  const std::string rom = startable(pattern(20000, 16));
  prepare(Template{}, rom);
  writeFile(work_ / "b.md", rom);
  ASSERT_EQ(inject({"-o", "ref.dol", "game.md"}, "").status, 0);
  const std::string image = readFile(work_ / "ref.dol");
  fs::remove(work_ / "ref.dol");
  const std::set<std::string> before = entries(work_);
  const auto made = [](const std::string& name) {
    return lines({kBanner, kVersion, name + " has been created successfully."});
  };
  const std::string both =
      " is where both standard output and standard error go, so this run's messages would go "
      "into it; send one of them elsewhere. The DOL can not be created.\n";
  const std::string stdinLine =
      " is standard input, which this run reads. The DOL can not be created.";
  const fs::path outGame = fs::path("out") / "game.dol";
  const struct {
    const char* name;
    std::string script;
    int status;
    std::string out;
    std::string err;
    std::map<fs::path, std::string> files;  // what they hold after the run
  } cases[] = {
      {"-o /dev/stdout into a pipe",
       "\"$@\" -o /dev/stdout game.md | cat >p.dol; exit ${PIPESTATUS[0]}",
       0,
       "",
       made("/dev/stdout"),
       {{"p.dol", image}}},
      {"-o /dev/stdout, the lines' stream full",
       "\"$@\" -o /dev/stdout game.md 2>/dev/full | cat >p.dol; exit ${PIPESTATUS[0]}",
       1,
       "",
       "",
       {{"p.dol", image}}},
      {"-o /dev/stdout into a file",
       "exec \"$@\" -o /dev/stdout game.md >p.dol",
       0,
       "",
       made("/dev/stdout"),
       {{"p.dol", image}}},
      {"-o /dev/stderr into a file",
       "exec \"$@\" -o /dev/stderr game.md 2>p.dol",
       0,
       made("/dev/stderr"),
       "",
       {{"p.dol", image}}},
      {"-o at the file standard output appends to",
       "printf old >o.dol; exec \"$@\" -o o.dol game.md >>o.dol",
       0,
       "",
       made("o.dol"),
       {{"o.dol", image}}},
      {"-d at the file standard output is open on",
       "mkdir out; : >out/game.dol; exec \"$@\" -d out game.md b.md >out/game.dol",
       0,
       "",
       lines({kBanner, "ROM 1 of 2: game.md", kVersion,
              pathIn("out", "game.dol") + " has been created successfully.", "ROM 2 of 2: b.md",
              kVersion, pathIn("out", "b.dol") + " has been created successfully.",
              "2 of 2 ROMs made into DOLs in out."}),
       {{outGame, image}, {fs::path("out") / "b.dol", image}}},
      {"-o at both streams' file",
       ": >p.dol; exec \"$@\" -o p.dol game.md >p.dol 2>&1",
       1,
       "",
       "",
       {{"p.dol", "p.dol" + both}}},
      {"-o /dev/stdout with both streams in a pipe",
       "\"$@\" -o /dev/stdout game.md 2>&1 | cat >p.dol; exit ${PIPESTATUS[0]}",
       1,
       "",
       "",
       {{"p.dol", "/dev/stdout" + both}}},
      {"a typed /dev/stdout",
       "echo /dev/stdout | exec \"$@\" game.md >p.dol",
       1,
       "",
       "",
       {{"p.dol", lines({kBanner, kPrompt,
                         "/dev/stdout is where this run's messages go, and some are there "
                         "already; name it with -o, and they go to the other stream. The DOL "
                         "can not be created."})}}},
      {"a typed /dev/stdin from a pipe",
       "echo /dev/stdin | exec timeout 20 \"$@\" game.md",
       1,
       lines({kBanner, kPrompt, "/dev/stdin" + stdinLine}),
       "",
       {}},
      {"a typed /dev/stdin from the answers' file",
       "echo /dev/stdin >nm.txt; exec \"$@\" game.md <nm.txt",
       1,
       lines({kBanner, kPrompt, "/dev/stdin" + stdinLine}),
       "",
       {{"nm.txt", "/dev/stdin\n"}}},
      {"-o /dev/stdin from a pipe",
       "echo hi | exec timeout 20 \"$@\" -o /dev/stdin game.md",
       1,
       lines({kBanner, "/dev/stdin" + stdinLine}),
       "",
       {}},
      {"-d at standard input's file in a batch",
       "mkdir out; printf old >out/game.dol; exec \"$@\" -d out game.md b.md <out/game.dol",
       1,
       lines({kBanner, "ROM 1 of 2: game.md", pathIn("out", "game.dol") + stdinLine,
              "ROM 2 of 2: b.md", kVersion,
              pathIn("out", "b.dol") + " has been created successfully.",
              "1 of 2 ROMs made into DOLs in out; refused: game.md."}),
       "",
       {{outGame, "old"}, {fs::path("out") / "b.dol", image}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run(shell(c.script), "");
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    for (const auto& [file, held] : c.files) {
      const std::string now = readFile(work_ / file);
      EXPECT_TRUE(now == held) << file << " holds " << now.size() << " bytes, beginning "
                               << now.substr(0, 80);
    }
    EXPECT_EQ(readFile(work_ / "game.md"), rom);
    for (const char* left : {"p.dol", "o.dol", "nm.txt"}) {
      fs::remove(work_ / left);
    }
    fs::remove_all(work_ / "out");
    EXPECT_EQ(entries(work_), before);
  }
}

// A terminal, under any name, is no place for an image: it would show noise and keep nothing.
TEST_F(CliTest, TerminalIsNoOutput) {
  if (!fs::exists("/usr/bin/script")) {
    GTEST_SKIP() << "script (util-linux) is missing: no terminal to run the tool on";
  }
  prepare(Template{}, kRom);
  // Standard output alone at the terminal has its lines sent to standard error, the file.
  for (const char* name : {"/dev/tty", "/dev/stdout"}) {
    SCOPED_TRACE(name);
    const Outcome o = run(shell(std::string("script -qec \"$* -o ") + name +
                                " game.md </dev/null 2>err.txt\" /dev/null"),
                          "");
    const std::string said = o.out + readFile(work_ / "err.txt");
    EXPECT_NE(
        said.find(std::string(name) + " is a device, not a file. The DOL can not be created."),
        std::string::npos)
        << said;
    EXPECT_EQ(said.find("successfully"), std::string::npos) << said;
    EXPECT_LT(o.out.size(), 4096U);  // no image went to the terminal
    fs::remove(work_ / "err.txt");
  }
}

TEST_F(CliTest, NamesAreBytesNotText) {
  prepare(Template{}, kRom);
  const std::string name = "caf\xC3\xA9-\xFF\x01.dol";
  const Outcome o = inject({"game.md"}, " \t" + name + "\n");
  // The file has the very bytes; the line shows those that are no text escaped.
  EXPECT_EQ(o.out, lines({kBanner, kPrompt, kVersion,
                          "'caf\xC3\xA9-'$'\\377\\001''.dol' has been created successfully."}));
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(readFile(work_ / name) == Template{}.image(kRom));
}

// A real file system running out of room in the middle of the image.
TEST_F(CliTest, FileSystemFillingUpIsAFailure) {
  const fs::path small = work_ / "small";
  fs::create_directory(small);
  if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  prepare(Template{}, kRom);
  const Outcome o = inject({"game.md"}, "small/out.dol\n");
  const std::string written = readFile(small / "out.dol");
  ::umount(small.c_str());
  EXPECT_EQ(o.out, lines({kBanner, kPrompt, kVersion,
                          "There was an error writing small/out.dol. The DOL can not be created. "
                          "(No space left on device)"}));
  EXPECT_EQ(o.status, 1);
  EXPECT_GT(written.size(), 0U);
  EXPECT_TRUE(Template{}.image(kRom).compare(0, written.size(), written) == 0);
}

TEST_F(CliTest, FullDiskIsAFailure) {
  prepare(Template{}, kRom);
  const Outcome o = inject({"game.md"}, "/dev/full\n");
  EXPECT_EQ(o.out, lines({kBanner, kPrompt, kVersion,
                          "There was an error writing /dev/full. The DOL can not be created. (No "
                          "space left on device)"}));
  EXPECT_EQ(o.status, 1);
}

// The image is finished, but a result line that reached nobody is no success.
TEST_F(CliTest, MessagesThatCannotBeWrittenAreAFailure) {
  prepare(Template{}, kRom);
  const Outcome o = inject({"game.md"}, "out.dol\n", {-1, 0, "/dev/full"});
  EXPECT_EQ(o.err,
            "The messages could not be written to standard output. (No space left on device)\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(readFile(work_ / "out.dol") == Template{}.image(kRom));
}

// A 4096 x 4096 picture of 16-bit RGBA, all black: a small file the PNG reader takes, which
// decodes to more than 128 MiB.
std::string hugePicture() {
  constexpr std::uint32_t kSide = 4096;
  const std::vector<unsigned char> row(1 + std::size_t{kSide} * 8, 0);
  z_stream z{};
  EXPECT_EQ(::deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
  std::vector<unsigned char> packed;
  std::vector<unsigned char> out(std::size_t{1} << 16);
  for (std::uint32_t y = 0; y <= kSide; ++y) {
    z.next_in = const_cast<unsigned char*>(row.data());
    z.avail_in = y < kSide ? static_cast<uInt>(row.size()) : 0;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      (void)::deflate(&z, y < kSide ? Z_NO_FLUSH : Z_FINISH);
      packed.insert(packed.end(), out.begin(), out.end() - z.avail_out);
    } while (z.avail_out == 0);
  }
  ::deflateEnd(&z);
  std::vector<unsigned char> png(kPngSignature.begin(), kPngSignature.end());
  std::vector<unsigned char> header;
  testing::appendBe(header, kSide);
  testing::appendBe(header, kSide);
  header.insert(header.end(), {16, 6, 0, 0, 0});
  testing::appendChunk(png, "IHDR", header);
  testing::appendChunk(png, "IDAT", packed);
  testing::appendChunk(png, "IEND", {});
  return {png.begin(), png.end()};
}

// A picture as it comes: through a pipe, read whole; found by --art and no regular file, said
// so without waiting for a writer; more than the memory there holds, said so. Each time the disc
// is made whole, with the name's banner where the picture could not be had, and nothing else is
// left behind.
TEST_F(CliTest, PicturesAsTheyCome) {
  prepare(Template{}, kRom);
  std::vector<std::uint16_t> unused;
  const std::vector<unsigned char> small = testing::makePng({30, 40, 6, 8, false, false}, unused);
  writeFile(work_ / "pic.png", std::string(small.begin(), small.end()));
  ASSERT_EQ(inject({"-o", "plain.iso", "game.md"}, "").status, 0);
  ASSERT_EQ(inject({"--banner", "pic.png", "-o", "drawn.iso", "game.md"}, "").status, 0);
  const std::string plain = readFile(work_ / "plain.iso");
  const std::string drawn = readFile(work_ / "drawn.iso");
  ASSERT_FALSE(plain == drawn);
  writeFile(work_ / "huge.png", hugePicture());
  // A file within the PNG reader's bounds, and more than the run's memory.
  writeFile(work_ / "long.png", kPngSignature + std::string(std::size_t{48} << 20, '\0'));
  fs::create_directory(work_ / "art");
  ASSERT_EQ(::mkfifo((work_ / "art" / "game.png").c_str(), 0644), 0);
  // Far less than either picture takes, and more than the rest of a run needs.
  const std::string tight = "ulimit -v 40000 && ";
  const auto refused = [](const std::string& path, const std::string& why) {
    return "Warning: the picture " + path + " can not be used: " + why +
           ". The disc's banner shows the game's name alone.\n";
  };
  const struct {
    const char* name;
    std::string script;
    std::string line;  // on standard error
    bool limited;      // in memory
    bool picture;      // drawn on the banner
  } cases[] = {
      {"through a pipe", "exec \"$@\" --banner <(cat pic.png) -o out.iso game.md",
       "Note: the disc's banner shows the picture /dev/fd/", false, true},
      {"found by --art, a FIFO", "exec \"$@\" --art art -o out.iso game.md",
       refused(pathIn("art", "game.png"), "it is not a regular file"), false, false},
      {"more to decode than the memory there",
       tight + "exec \"$@\" --banner huge.png -o out.iso game.md",
       refused("huge.png", "it could not be read (Cannot allocate memory)"), true, false},
      {"more to read than the memory there",
       tight + "exec \"$@\" --banner long.png -o out.iso game.md",
       refused("long.png", "it could not be read (Cannot allocate memory)"), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An emulator and a sanitizer's runtime take more address space than the limit gives.
    if (c.limited && (kSanitized || *KOVREL_TOOL_EMULATOR != '\0')) {
      continue;
    }
    fs::remove(work_ / "out.iso");
    const std::set<std::string> before = entries(work_);
    const Outcome o = run(shell(c.script), "");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.err.find(c.line), std::string::npos) << o.err;
    EXPECT_TRUE(readFile(work_ / "out.iso") == (c.picture ? drawn : plain));
    std::set<std::string> after = entries(work_);
    after.erase("out.iso");
    EXPECT_EQ(after, before);
  }
}

// A machine without the memory a ROM's stage takes: the ROM held whole for --fix-checksum or a
// patch (from a file or a pipe), a 7-Zip archive's window, each said in a line of that ROM with
// exit 1 and nothing left behind; in a batch, the ROMs after it are made and the summary counts
// it.
TEST_F(CliTest, MemoryTooShortForAStage) {
  if (kSanitized || *KOVREL_TOOL_EMULATOR != '\0') {
    GTEST_SKIP() << "an emulator and a sanitizer's runtime take more address space than the limit";
  }
  prepare(Template{}, kRom);
  // Past the limit whole, and plain: mapped for a patch, so only its holding fails.
  const std::string big = startable(pattern(std::size_t{64} << 20, 7));
  writeFile(work_ / "big.md", big);
  writeFile(work_ / "hack.ips", std::string("PATCH\0\2\0\0\4ABCDEOF", 17));
  fs::create_directory(work_ / "batch");
  writeFile(work_ / "batch" / "a.md", kRom);
  writeFile(work_ / "batch" / "b.md", big);
  writeFile(work_ / "batch" / "c.md", kRom);
  const bool sevenZip = run({"/bin/bash", "-c", "command -v 7z"}, "").status == 0;
  if (sevenZip) {
    // A window as large as the ROM, which the decoder must hold.
    ASSERT_EQ(run({"7z", "a", "-bd", "-mx=1", "-md=64m", "big.7z", "big.md"}, "").status, 0);
  }
  const std::string tight = "ulimit -v 40000 && ";
  const std::string none = "There is not enough memory to ";
  const struct {
    const char* name;
    std::string script;
    std::vector<std::string> lines;  // on standard output, after the banner
  } cases[] = {
      {"--fix-checksum",
       "exec \"$@\" --fix-checksum -o out.dol big.md",
       {none + "set the checksum of the ROM file big.md."}},
      {"a patch",
       "exec \"$@\" -p hack.ips -o out.dol big.md",
       {none + "apply the patch file hack.ips to big.md."}},
      {"a patch to a ROM through a pipe",
       "exec \"$@\" -p hack.ips -o out.dol /dev/stdin < big.md",
       {none + "apply the patch file hack.ips to /dev/stdin."}},
      {"a 7-Zip window", "exec \"$@\" -o out.dol big.7z", {none + "unpack the ROM file big.7z."}},
      {"a batch",
       "exec \"$@\" --fix-checksum -d out batch",
       {"ROM 1 of 3: " + pathIn("batch", "a.md"), kVersion,
        pathIn("out", "a.dol") + " has been created successfully.",
        "ROM 2 of 3: " + pathIn("batch", "b.md"),
        none + "set the checksum of the ROM file " + pathIn("batch", "b.md") + ".",
        "ROM 3 of 3: " + pathIn("batch", "c.md"), kVersion,
        pathIn("out", "c.dol") + " has been created successfully.",
        "2 of 3 ROMs made into DOLs in out; refused: " + pathIn("batch", "b.md") + "."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!sevenZip && c.script.find(".7z") != std::string::npos) {
      continue;
    }
    fs::remove_all(work_ / "out");
    const std::set<std::string> before = entries(work_);
    const Outcome o = run(shell(tight + c.script), "");
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    std::vector<std::string> expected = {kBanner};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(o.out, lines(expected));
    std::set<std::string> after = entries(work_);
    if (after.erase("out") == 1) {
      EXPECT_EQ(entries(work_ / "out"), (std::set<std::string>{"a.dol", "c.dol"}));
    }
    EXPECT_EQ(after, before);
  }
}

// What comes through a pipe is read up to its bound and a byte, never into twice as much: under
// a limit that holds the bound but not double it, a 65 MiB picture is refused as too large
// (not for want of memory), and a 64 MiB ROM takes a BPS patch whose records are 64 MiB.
TEST_F(CliTest, PipesAreReadWithinTheirBound) {
  if (kSanitized || *KOVREL_TOOL_EMULATOR != '\0') {
    GTEST_SKIP() << "an emulator and a sanitizer's runtime take more address space than the limit";
  }
  prepare(Template{}, kRom);
  writeFile(work_ / "long.png", kPngSignature + std::string(std::size_t{65} << 20, '\0'));
  const std::string rom = startable(pattern(std::size_t{64} << 20, 3));
  writeFile(work_ / "big.md", rom);
  // The ROM's first 0x200 bytes, then all the rest from the patch.
  std::string target = rom;
  const std::string records = pattern(rom.size() - 0x200, 4);
  target.replace(0x200, records.size(), records);
  std::string bps = "BPS1";
  const auto number = [&bps](std::uint64_t n) {
    for (;;) {
      const auto x = static_cast<char>(n & 0x7F);
      n >>= 7;
      if (n == 0) {
        bps += static_cast<char>(x | '\x80');
        return;
      }
      bps += x;
      --n;
    }
  };
  const auto crc = [](const std::string& bytes) {
    const std::uint32_t c = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    std::string le;
    for (int i = 0; i < 4; ++i) {
      le += static_cast<char>(c >> (8 * i));
    }
    return le;
  };
  number(rom.size());
  number(target.size());
  number(0);
  number((0x200 - 1) << 2);
  number((records.size() - 1) << 2 | 1);
  bps += records + crc(rom) + crc(target);
  bps += crc(bps);
  writeFile(work_ / "big.bps", bps);
  ASSERT_EQ(inject({"-p", "big.bps", "-o", "whole.dol", "big.md"}, "").status, 0);
  // Far less than twice the bound, and more than once.
  const std::string tight = "ulimit -v 170000 && ";
  const Outcome picture =
      run(shell(tight + "exec \"$@\" --banner /dev/stdin -o out.iso game.md < long.png"), "");
  EXPECT_EQ(picture.status, 0) << picture.out << picture.err;
  EXPECT_NE(picture.err.find("it could not be read (File too large)"), std::string::npos)
      << picture.err;
  const Outcome patched =
      run(shell(tight + "cat big.md | exec \"$@\" -p big.bps -o out.dol /dev/stdin"), "");
  EXPECT_EQ(patched.status, 0) << patched.out << patched.err;
  EXPECT_TRUE(readFile(work_ / "out.dol") == readFile(work_ / "whole.dol"));
}

// What a run says of the banner's picture, and of the options for one, where they apply: the
// picture's line (used or refused) with the ROM's notes once the disc is made, never for one
// refused or cut short; --banner and --art for a DOL said to do nothing, --art-kind without
// --art refused; a picture among the files that --banner overrides, and one at a loop of links,
// said.
TEST_F(CliTest, BannerLinesWhereTheyApply) {
  prepare(Template{}, kRom);
  std::vector<std::uint16_t> unused;
  const std::vector<unsigned char> small = testing::makePng({30, 40, 6, 8, false, false}, unused);
  const std::string png(small.begin(), small.end());
  writeFile(work_ / "pic.png", png);
  writeFile(work_ / "pic.iso", png);
  writeFile(work_ / "game.png", png);
  fs::create_directory(work_ / "art");
  fs::create_directory(work_ / "loop");
  fs::create_symlink("game.png", work_ / "loop" / "game.png");
  const std::string tryHelp = "Try 'kovrelinjector --help'.\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::uint64_t fileSize;
    int status;
    std::string err;
  } cases[] = {
      {"the output is the picture", {"-o", "pic.iso", "--banner", "pic.iso", "game.md"}, 0, 1, ""},
      {"the disc cut short", {"-o", "cut.iso", "--banner", "pic.png", "game.md"}, 4096, 1, ""},
      {"a DOL with --banner",
       {"-o", "b.dol", "--banner", "pic.png", "game.md"},
       0,
       0,
       "Note: --banner applies to disc images only; a DOL has no banner.\n"},
      {"a DOL with --art",
       {"-o", "a.dol", "--art", "art", "game.md"},
       0,
       0,
       "Note: --art applies to disc images only; a DOL has no banner.\n"},
      {"--art-kind alone",
       {"-o", "k.iso", "--art-kind", "snap", "game.md"},
       0,
       1,
       "The option --art-kind needs --art.\n" + tryHelp},
      {"--banner over the picture given",
       {"-o", "m.iso", "--banner", "pic.png", "game.md", "game.png"},
       0,
       0,
       "Note: skipped the picture game.png: game.md has its picture already (--banner's).\n"
       "Note: the disc's banner shows the picture pic.png.\n"},
      {"a loop of links",
       {"-o", "l.iso", "--art", "loop", "game.md"},
       0,
       0,
       "Warning: the picture " + pathIn("loop", "game.png") +
           " can not be used: it could not be read (Too many levels of symbolic links). The "
           "disc's banner shows the game's name alone.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Limits limits;
    limits.fileSize = c.fileSize;
    const Outcome o = inject(c.args, "", limits);
    EXPECT_EQ(o.status, c.status) << o.out;
    EXPECT_EQ(o.err, c.err) << o.out;
  }
  // The picture's line before the ROM's own notes, as the banner is drawn before the ROM is read.
  writeFile(work_ / "plain.md", pattern(1000, 3));
  const Outcome noted = inject({"--banner", "pic.png", "-o", "n.iso", "plain.md"}, "");
  EXPECT_EQ(noted.err.rfind("Note: the disc's banner shows the picture pic.png.\nWarning: plain.md "
                            "can not start on a Mega Drive",
                            0),
            0U)
      << noted.err;
  // The loop replaced by the picture: the same run draws it.
  fs::remove(work_ / "loop" / "game.png");
  fs::copy_file(work_ / "pic.png", work_ / "loop" / "game.png");
  const Outcome drawn = inject({"-o", "d.iso", "--art", "loop", "game.md"}, "");
  EXPECT_EQ(drawn.err,
            "Note: the disc's banner shows the picture " + pathIn("loop", "game.png") + ".\n");
}

TEST_F(CliTest, UnreadableRomIsNotAnEmptyRom) {
  prepare(Template{}, kRom);
  fs::permissions(work_ / "game.md", fs::perms::none);
  // Run by root, the tool runs as nobody, who may look in the folder and read kovrel.bin.
  fs::permissions(work_, fs::perms::all);
  Limits limits;
  limits.asNobody = true;
  // The build folder may lie where nobody cannot go, so nobody runs a copy from the folder.
  std::vector<std::string> argv = tool();
  fs::copy_file(argv.back(), work_ / "kovrelinjector");
  fs::permissions(work_ / "kovrelinjector", fs::perms::all);
  argv.back() = "./kovrelinjector";
  argv.emplace_back("game.md");
  const Outcome o = run(argv, "out.dol\n", limits);
  EXPECT_EQ(o.out,
            lines({kBanner, "The ROM file game.md could not be opened. (Permission denied)"}));
  EXPECT_EQ(o.status, 1);
  EXPECT_FALSE(fs::exists(work_ / "out.dol"));
}

#endif

// A disc image is called one in every line that can be said of it; a DOL's lines stay as they
// were (the tests above).
TEST_F(CliTest, DiscImageFailuresSayDiscImage) {
  const auto with = Template::with;
  const auto nothing = [](const fs::path&) {};
  const struct {
    const char* name;
    Template datafile;
    std::vector<std::string> args;
    std::string input;
    std::function<void(const fs::path&)> arrange;
    std::vector<std::string> out;
    std::string err;
    std::uint64_t fileSize;
  } cases[] = {
      {"kovrel.bin short in chunk 0",
       with({5, 3, 4}, 5),
       {"-o", "out.iso", "game.md"},
       "",
       nothing,
       {kBanner, kVersion,
        "There was an error in the data file. The disc image can not be created."},
       "",
       0},
      {"kovrel.bin short in chunk 2",
       with({5, 3, 4}, 11),
       {"-o", "out.GCM", "game.md"},
       "",
       nothing,
       {kBanner, kVersion,
        "There was an error in the data file! Attempt to create the disc image has failed."},
       "",
       0},
#ifndef _WIN32  // a file-size limit
      {"a write that fails",
       Template{},
       {"game.md"},
       "out.iso\n",
       nothing,
       {kBanner, kPrompt, kVersion,
        "There was an error writing out.iso. The disc image can not be created. (File too large)"},
       "",
       50000},
#endif
      {"a hard link to the ROM",
       Template{},
       {"-o", "hard.iso", "game.md"},
       "",
       [](const fs::path& w) { fs::create_hard_link(w / "game.md", w / "hard.iso"); },
       {kBanner, "hard.iso is one of the input files. The disc image can not be created."},
       "",
       0},
      {"a name typed twice",
       Template{},
       {"game.md", "game.md"},
       "a.iso\na.iso more\n",
       nothing,
       {kBanner, "ROM 1 of 2: game.md", kPrompt, kVersion, "a.iso has been created successfully.",
        "ROM 2 of 2: game.md", kPrompt,
        "a.iso is a disc image made earlier in this run. The disc image can not be created."},
       "Note: a name ends at white space; the disc image is named a.iso, and \"more\" was not "
       "used.",
       0},
      {"-d naming a file",
       Template{},
       {"-d", "game.md", "--disc", "game.md"},
       "",
       nothing,
       {kBanner, "The output folder game.md is not a folder. No disc image can be created."},
       "",
       0},
      {"a folder made into one disc image",
       Template{},
       {"-o", "one.iso", "roms"},
       "",
       [](const fs::path& w) {
         fs::create_directory(w / "roms");
         fs::copy_file(w / "game.md", w / "roms" / "game.md");
       },
       {kBanner, kVersion, "one.iso has been created successfully.",
        "1 of 1 ROM made into a disc image."},
       "",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_);
    fs::create_directory(work_);
    prepare(c.datafile, kRom);
    c.arrange(work_);
    Limits limits;
    limits.fileSize = c.fileSize;
    const Outcome o = inject(c.args, c.input, limits);
    EXPECT_EQ(o.out, lines(c.out));
    EXPECT_EQ(o.err, c.err.empty() ? std::string() : lines({c.err}));
  }
}

}  // namespace
}  // namespace kovrel::cli
