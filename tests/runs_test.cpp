// End-to-end: what the options may ask for (--help, --version, --), and runs of
// several ROMs, one DOL each.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli_support.h"
#include "image/banner.h"
#include "image/png_fixtures.h"
#include "image/pngreader.h"
#include "rom/archive/zlibcodec.h"

namespace kovrel::cli {
namespace {

// The help's first line with its newline, since the option cases compare output up to and
// including the first line break; the rest of the help is checked apart, for one option line and
// for its width.
const std::string kUsage = "Usage: kovrelinjector [OPTION]... [-p PATCH]... ROM|FOLDER...\n";

// The ROM's path is repeated as it was typed, and the words in parentheses are the system's text
// for a file that does not exist.
std::string notOpened(const std::string& path) {
  return "The ROM file " + path + " could not be opened. (No such file or directory)";
}

TEST_F(CliTest, OptionsAsUsersSpellThem) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string first;  // standard output's first line
    int status;
    // Empty means the run must leave the folder's entries as they were; otherwise the named file
    // must be the image of the ROM.
    std::string dol;  // the DOL made from the file named "--help", if any
  };
#ifdef _WIN32
  // On Windows the word is a request for help, so it ends with status 0.
  const Case slash = {"/?", {"/?"}, kUsage, 0, ""};
#else
  // Elsewhere a leading slash begins an absolute path, so the word is taken as a ROM: the run gets
  // as far as the banner and then fails with status 1.
  const Case slash = {"/? is a path", {"/?"}, std::string(kBanner) + "\n", 1, ""};
#endif
  // What separates these cases is where option reading stops. Before "--", help is found behind a
  // ROM, inside the cluster "-rh" and as the unambiguous beginning "--he". After "--", or with
  // "./" in front, the same letters name a file. The word "--frobnicate" after "--" therefore
  // fails as a missing ROM with the banner on standard output, not as an unknown option.
  const std::vector<Case> cases = {
      {"--help", {"--help"}, kUsage, 0, ""},
      {"-h", {"-h"}, kUsage, 0, ""},
      {"--version", {"--version"}, "kovrelinjector " KOVREL_VERSION "\n", 0, ""},
      slash,
      {"-- alone", {"--"}, std::string(kBanner) + "\n", 1, ""},
      {"-- --help", {"--", "--help"}, std::string(kBanner) + "\n", 0, "out.dol"},
      {"./--help", {"./--help"}, std::string(kBanner) + "\n", 0, "out.dol"},
      {"-- then a word that looks like an option",
       {"--", "--frobnicate"},
       std::string(kBanner) + "\n",
       1,
       ""},
      {"--help first, whatever follows", {"--help", "a.md"}, kUsage, 0, ""},
      {"--help shortened", {"--he"}, kUsage, 0, ""},
      {"-h among flags", {"-rh"}, kUsage, 0, ""},
      {"--help anywhere before --", {"a.md", "-r", "--help"}, kUsage, 0, ""},
      {"--version after a ROM",
       {"a.md", "--version"},
       "kovrelinjector " KOVREL_VERSION "\n",
       0,
       ""},
  };
  const std::string rom = pattern(1000, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prepare(Template{}, rom);
    // A file really named "--help" lies there in each case. It gives "-- --help" a ROM to convert,
    // and shows that the bare word is still an option when such a file exists.
    writeFile(work_ / "--help", rom);
    // Taken after the input files are written, so that only what the run itself adds or removes
    // can make a difference.
    const auto before = entries(work_);
    const Outcome o = inject(c.args, "out.dol\n");
    // Output without a line break fails here: find gives npos, adding 1 wraps it to 0, and the
    // empty string that is cut out matches no case.
    EXPECT_EQ(o.out.substr(0, o.out.find('\n') + 1), c.first);
    EXPECT_EQ(o.status, c.status) << o.out;
    if (c.dol.empty()) {
      EXPECT_EQ(entries(work_), before);
    } else {
      EXPECT_TRUE(readFile(work_ / c.dol) == Template{}.image(rom));
      // An out.dol left behind would be part of the next case's starting entries, and a run that
      // wrongly wrote it again would go unnoticed.
      fs::remove(work_ / c.dol);
    }
  }
  // Nothing is read or opened for an answer: not even a missing kovrel.bin is noticed.
  fs::remove(work_ / "kovrel.bin");
  // The input is empty, so an answer that waited for a file name could not succeed.
  const Outcome help = inject({"--help"}, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("\n  -h, --help            show this help and exit\n"), std::string::npos)
      << help.out;
  const Outcome version = inject({"--version"}, "");
  EXPECT_EQ(version.out, lines({"kovrelinjector " KOVREL_VERSION,
                                "Copyright (c) 2026 The kovrelinjector developers; MIT License: "
                                "see LICENSE."}));
  // With kovrel.bin gone, the complaint is still about the absent arguments: they are checked
  // before that file is.
  EXPECT_EQ(inject({"--"}, "").out, lines({kBanner, kNoArguments}));
  // The help fits a terminal of 80 columns.
  for (std::size_t at = 0, next; (next = help.out.find('\n', at)) != std::string::npos;
       at = next + 1) {
    // The distance between two line breaks is the line's length without its own break, so 79
    // passes and 80 fails. It counts bytes, which are columns as long as the help is plain ASCII.
    EXPECT_LE(next - at, 79U) << help.out.substr(at, next - at);
  }
}

// Words that do not make a run are refused as GNU tools refuse them: before anything is
// opened or asked, on standard error with the hint, exit 1.
TEST_F(CliTest, UsageErrorsBeforeAnythingIsOpened) {
  // Each pair is the words given and the first line expected on standard error. An unknown option
  // is named without its value, so "--ouput=x.dol" is reported as '--ouput', and in "-rx" only the
  // letter at fault is named. "--out" begins two options and is refused where "--he" is not. In
  // the last case the escape byte comes back as \033 in shell quoting, so the terminal is not sent
  // the raw byte.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--ouput", "x.dol", "game.md"}, "kovrelinjector: unrecognized option '--ouput'"},
      {{"game.md", "--ouput=x.dol"}, "kovrelinjector: unrecognized option '--ouput'"},
      {{"-x", "game.md"}, "kovrelinjector: invalid option -- 'x'"},
      {{"-rx", "game.md"}, "kovrelinjector: invalid option -- 'x'"},
      {{"--out", "x.dol", "game.md"},
       "kovrelinjector: option '--out' is ambiguous; possibilities: '--output' '--output-dir'"},
      {{"--recursive=yes", "game.md"},
       "kovrelinjector: option '--recursive' doesn't allow an argument"},
      {{"game.md", "-p"}, "The option --patch needs the name of a patch file."},
      {{"-o", "", "game.md"}, "The option --output needs the name of the output file."},
      {{"--output-dir=", "game.md"}, "The option --output-dir needs the name of a folder."},
      {{"--help=x"}, "kovrelinjector: option '--help' doesn't allow an argument"},
      {{"--disc", "-o", "a.iso", "game.md"},
       "The option --disc names each disc image after its ROM, and --output names the one "
       "output: a name ending in .iso makes it a disc image without --disc."},
      {{"--region"}, "The option --region needs usa, europe or japan."},
      {{"--region", "mars", "game.md"}, "The region mars is none of usa, europe and japan."},
      {{"game.md", "--\x1b"}, "kovrelinjector: unrecognized option '--'$'\\033'"},
  };
  // One folder serves the whole table, because a refused run must leave its entries unchanged.
  prepare(Template{}, pattern(1000, 3));
  for (const auto& [args, line] : cases) {
    SCOPED_TRACE(line);
    const auto before = entries(work_);
    // A usable output name is waiting on the input, so a run that got past the options would show
    // a prompt or make a file; the banner alone proves that it stopped before.
    const Outcome o = inject(args, "x.dol\n");
    EXPECT_EQ(o.out, lines({kBanner}));
    EXPECT_EQ(o.err, lines({line, "Try 'kovrelinjector --help'."}));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(entries(work_), before);
  }
}

// Options as their users may shorten or join them; a region in any case, and a word when it
// cannot apply.
TEST_F(CliTest, OptionsShortenedJoinedAndInAnyCase) {
  const std::string rom = pattern(1000, 3);
  prepare(Template{}, rom);
  const Outcome joined = inject({"-ojoined.dol", "game.md"}, "");
  EXPECT_EQ(joined.status, 0) << joined.out << joined.err;
  EXPECT_TRUE(readFile(work_ / "joined.dol") == Template{}.image(rom));
  const std::string note = "Note: --region applies to disc images only; a DOL has no region.\n";
  const Outcome upper = inject({"--region", "Europe", "-o", "eu.iso", "game.md"}, "");
  const Outcome shortened = inject({"--reg=europe", "-o", "eu2.iso", "game.md"}, "");
  EXPECT_EQ(upper.status, 0) << upper.out << upper.err;
  EXPECT_EQ(shortened.status, 0) << shortened.out << shortened.err;
  EXPECT_EQ(upper.err.find(note), std::string::npos);
  EXPECT_TRUE(readFile(work_ / "eu.iso") == readFile(work_ / "eu2.iso"));
  // PAL, as players call the European consoles, is the same disc.
  const Outcome pal = inject({"--region", "PAL", "-o", "pal.iso", "game.md"}, "");
  EXPECT_EQ(pal.status, 0) << pal.out << pal.err;
  EXPECT_TRUE(readFile(work_ / "pal.iso") == readFile(work_ / "eu.iso"));
  const Outcome dol = inject({"--region=JAPAN", "-o", "jp.dol", "game.md"}, "");
  EXPECT_EQ(dol.status, 0);
  EXPECT_EQ(dol.err.substr(0, note.size()), note);
  EXPECT_TRUE(readFile(work_ / "jp.dol") == Template{}.image(rom));
}

// Several ROMs: one DOL each, in order, each name read in turn; a ROM that fails does not
// stop the others, but input that ends does.
TEST_F(CliTest, SeveralRomsInOneRun) {
  // The three ROMs differ in length and content, so a DOL made from the wrong one can not match.
  const std::string a = pattern(1000, 4);
  const std::string b = pattern(2000, 5);
  const std::string c = pattern(3000, 6);
  const std::string done = " has been created successfully.";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> out;
    int status;
    std::vector<std::pair<std::string, std::string>> dols;  // name, ROM
  };
  // The input lines show when a name is used up. In "all good" the words after b.dol are dropped,
  // and the blank line is skipped without a second prompt. A missing ROM asks for no name, so two
  // names serve three ROMs. A refused name does use up its line: b.bin then takes b.dol, not
  // another try at a.md. "./a.dol" is recognised as the a.dol already made, so outputs are
  // compared as files and not as spellings. When the input ends at b.bin, c.gen is not even
  // announced.
  const std::vector<Case> cases = {
      {"all good",
       {"a.md", "b.bin", "c.gen"},
       "a.dol\nb.dol extra words\n\nc.dol\n",
       {kBanner, "ROM 1 of 3: a.md", kPrompt, kVersion, "a.dol" + done, "ROM 2 of 3: b.bin",
        kPrompt, kVersion, "b.dol" + done, "ROM 3 of 3: c.gen", kPrompt, kVersion, "c.dol" + done},
       0,
       {{"a.dol", a}, {"b.dol", b}, {"c.dol", c}}},
      {"one missing in the middle",
       {"a.md", "missing.md", "c.gen"},
       "a.dol\nc.dol\n",
       {kBanner, "ROM 1 of 3: a.md", kPrompt, kVersion, "a.dol" + done, "ROM 2 of 3: missing.md",
        notOpened("missing.md"), "ROM 3 of 3: c.gen", kPrompt, kVersion, "c.dol" + done},
       1,
       {{"a.dol", a}, {"c.dol", c}}},
      {"a refused name",
       {"a.md", "b.bin"},
       "kovrel.bin\nb.dol\n",
       {kBanner, "ROM 1 of 2: a.md", kPrompt,
        "kovrel.bin is one of the input files. The DOL can not be created.", "ROM 2 of 2: b.bin",
        kPrompt, kVersion, "b.dol" + done},
       1,
       {{"b.dol", b}}},
      {"an output name that is another ROM of the run",
       {"a.md", "b.bin"},
       "b.bin\nb.dol\n",
       {kBanner, "ROM 1 of 2: a.md", kPrompt,
        "b.bin is one of the input files. The DOL can not be created.", "ROM 2 of 2: b.bin",
        kPrompt, kVersion, "b.dol" + done},
       1,
       {{"b.dol", b}}},
      {"a name given twice, the second time by another spelling",
       {"a.md", "b.bin", "c.gen"},
       "a.dol\n./a.dol\nc.dol\n",
       {kBanner, "ROM 1 of 3: a.md", kPrompt, kVersion, "a.dol" + done, "ROM 2 of 3: b.bin",
        kPrompt, "./a.dol is a DOL made earlier in this run. The DOL can not be created.",
        "ROM 3 of 3: c.gen", kPrompt, kVersion, "c.dol" + done},
       1,
       {{"a.dol", a}, {"c.dol", c}}},
      {"input ending early",
       {"a.md", "b.bin", "c.gen"},
       "a.dol\n",
       {kBanner, "ROM 1 of 3: a.md", kPrompt, kVersion, "a.dol" + done, "ROM 2 of 3: b.bin",
        kPrompt, "No filename was entered. The DOL can not be created."},
       1,
       {{"a.dol", a}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The folder is built anew for each case, so a DOL from the case before can neither satisfy a
    // check nor add to the entries.
    fs::remove_all(work_);
    fs::create_directory(work_);
    writeFile(work_ / "kovrel.bin", Template{}.bytes());
    writeFile(work_ / "a.md", a);
    writeFile(work_ / "b.bin", b);
    writeFile(work_ / "c.gen", c);
    const Outcome o = inject(k.args, k.input);
    EXPECT_EQ(o.out, lines(k.out));
    EXPECT_EQ(o.status, k.status);
    // The four inputs are written in each case, even where only two are given as arguments, so
    // they belong to the expected entries throughout.
    std::set<std::string> expected = {"kovrel.bin", "a.md", "b.bin", "c.gen"};
    for (const auto& [name, rom] : k.dols) {
      EXPECT_TRUE(readFile(work_ / name) == Template{}.image(rom)) << name;
      expected.insert(name);
    }
    // The exact set also catches a partial or empty output left by a ROM that was refused.
    EXPECT_EQ(entries(work_), expected);
    // This matters most in the case where b.bin is typed as an output name: the refusal must come
    // before the file is opened for writing.
    EXPECT_EQ(readFile(work_ / "b.bin"), b);  // no input is ever written
  }
}

// Paths past Windows' old 260-character limit: a ROM deep in folders, and (but under Wine,
// which cannot start a program in so deep a folder) a run whose folder is that deep, so that
// the output's full path is too.
TEST_F(CliTest, PathsLongerThan260Characters) {
  const std::string rom = pattern(1000, 7);
  fs::path deep;
  // Five names of 60 characters with four separators make 304, and "/game.md" brings the relative
  // path to 312. The length has to come from many folders, since a single name is limited to about
  // 255 characters.
  for (int i = 0; i < 5; ++i) {
    deep /= std::string(60, static_cast<char>('a' + i));
  }
  fs::create_directories(work_ / deep);
  writeFile(work_ / deep / "game.md", rom);
  writeFile(work_ / "kovrel.bin", Template{}.bytes());
  const std::string rompath = (deep / "game.md").string();
  ASSERT_GT(rompath.size(), 260U);
  // Here only the ROM's path is long; out.dol is still written at the top of the test's folder.
  Outcome o = inject({rompath}, "out.dol\n");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_TRUE(readFile(work_ / "out.dol") == Template{}.image(rom));

#ifndef _WIN32
  // The run about to start in the deep folder looks for kovrel.bin there, so it needs its own
  // copy.
  fs::copy_file(work_ / "kovrel.bin", work_ / deep / "kovrel.bin");
  work_ /= deep;
  ASSERT_GT(fs::absolute(work_ / "out.dol").string().size(), 260U);
  o = inject({"game.md"}, "out.dol\n");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_TRUE(readFile(work_ / "out.dol") == Template{}.image(rom));
#else
  // The runtime's own removal stops at the old limit; the system's calls on \\?\ paths do
  // not. What was made is taken away, deepest first.
  const auto extended = [](const fs::path& p) { return L"\\\\?\\" + fs::absolute(p).wstring(); };
  EXPECT_NE(::DeleteFileW(extended(work_ / deep / "game.md").c_str()), 0);
  // RemoveDirectoryW takes only empty folders, so the file goes first and then each folder before
  // its parent. The parent of the last single name is an empty path, which ends the loop with the
  // test's own folder still in place.
  for (fs::path dir = deep; !dir.empty(); dir = dir.parent_path()) {
    EXPECT_NE(::RemoveDirectoryW(extended(work_ / dir).c_str()), 0) << dir;
  }
#endif
}

// A disc image's banner shows the ROM's picture: NAME.png among the files given, --banner, or
// --art's RetroArch folders by the thumbnail's name; a DOL never reads one, and a picture that is
// no PNG is said and left out.
TEST_F(CliTest, BannerShowsThePictureBesideTheRom) {
  const std::string rom = pattern(1000, 3);
  prepare(Template{}, rom);
  std::vector<std::uint16_t> unused;
  const std::vector<unsigned char> pngBytes =
      testing::makePng({30, 40, 6, 8, false, false}, unused);
  const std::string png(pngBytes.begin(), pngBytes.end());
  const auto toString = [](const std::vector<unsigned char>& v) {
    return std::string(v.begin(), v.end());
  };
  const Outcome plain = inject({"-o", "plain.iso", "game.md"}, "");
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  const std::string without = readFile(work_ / "plain.iso");
  const std::size_t at = without.find(toString(banner::picture("game", Region::usa)));
  ASSERT_NE(at, std::string::npos);
  ZlibCodec codec;
  PngReader reader(codec);
  Picture art;
  ASSERT_EQ(reader.read(pngBytes, art), PngReader::Problem::none);
  std::string expected = without;
  expected.replace(at, banner::kPictureSize, toString(banner::picture("game", art, Region::usa)));

  writeFile(work_ / "game.png", png);
  const Outcome beside = inject({"-o", "beside.iso", "game.md", "game.png"}, "");
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_NE(beside.err.find("Note: the disc's banner shows the picture game.png.\n"),
            std::string::npos)
      << beside.err;
  EXPECT_TRUE(readFile(work_ / "beside.iso") == expected);
  const Outcome dol = inject({"-o", "x.dol", "game.md", "game.png"}, "");
  EXPECT_EQ(dol.err.find("picture"), std::string::npos) << dol.err;
  EXPECT_TRUE(readFile(work_ / "x.dol") == Template{}.image(rom));
  fs::remove(work_ / "game.png");

  // RetroArch's thumbnails: the title's & and : written _; the kind asked for, or the first.
  fs::create_directories(work_ / "thumbs" / "Named_Boxarts");
  fs::create_directories(work_ / "thumbs" / "Named_Snaps");
#ifdef _WIN32
  const std::string game = "R&R Go.md";  // Windows allows no ':' in a name
  const std::string thumb = "R_R Go.png";
#else
  const std::string game = "R&R: Go.md";
  const std::string thumb = "R_R_ Go.png";
#endif
  fs::copy_file(work_ / "game.md", work_ / fs::u8path(game));
  writeFile(work_ / "thumbs" / "Named_Snaps" / thumb, png);
  writeFile(work_ / "thumbs" / "Named_Boxarts" / thumb, "\xFF\xD8\xFF\xE0 a JPEG");
  const Outcome boxart = inject({"--art", "thumbs", "-o", "a.iso", game}, "");
  EXPECT_NE(
      boxart.err.find("Warning: the picture " + pathIn(pathIn("thumbs", "Named_Boxarts"), thumb) +
                      " can not be used: it is a JPEG picture; convert it to PNG first. "
                      "The disc's banner shows the game's name alone.\n"),
      std::string::npos)
      << boxart.err;
  const Outcome snap = inject({"--art", "thumbs", "--art-kind", "snap", "-o", "b.iso", game}, "");
  EXPECT_NE(snap.err.find("Note: the disc's banner shows the picture " +
                          pathIn(pathIn("thumbs", "Named_Snaps"), thumb) + ".\n"),
            std::string::npos)
      << snap.err;
  const Outcome given = inject(
      {"--banner", pathIn(pathIn("thumbs", "Named_Snaps"), thumb), "-o", "c.iso", "game.md"}, "");
  EXPECT_TRUE(readFile(work_ / "c.iso") == expected);
}

// --fix-checksum sets the header's two checksum bytes and no other, with a note; a ROM too
// short to have one is left alone; without it, every byte is as today.
TEST_F(CliTest, FixChecksumMendsTheHeaderAndNothingElse) {
  // The last word starts at 0x1000 and has no second byte; the sum must take that byte as zero.
  std::string rom = startable(pattern(0x1001, 7));  // an odd length: the last byte a word's high
  // The new text is as long as the 16 bytes it replaces, so nothing after it moves.
  rom.replace(0x100, 16, "SEGA MEGA DRIVE ");
  const auto byte = [&rom](std::size_t at) {
    // Reading past the end gives the zero that completes the odd last word. The cast to unsigned
    // char keeps bytes from 0x80 up from turning negative where char is signed.
    return at < rom.size() ? static_cast<unsigned>(static_cast<unsigned char>(rom[at])) : 0U;
  };
  unsigned sum = 0;
  // The sum starts behind the header, so storing the result at 0x18E does not change it. At most
  // 1793 words are added, far from overflowing an unsigned of 32 bits.
  for (std::size_t at = 0x200; at < rom.size(); at += 2) {
    sum += byte(at) << 8 | byte(at + 1);
  }
  std::string mended = rom;
  // Only the low 16 bits are stored, high byte first: a sum of 0x12345 becomes 0x23 at 0x18E and
  // 0x45 at 0x18F.
  mended[0x18E] = static_cast<char>(sum >> 8 & 0xFF);
  mended[0x18F] = static_cast<char>(sum & 0xFF);
  prepare(Template{}, rom);
  const Outcome fixed = inject({"--fix-checksum", "-o", "fixed.dol", "game.md"}, "");
  EXPECT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_TRUE(readFile(work_ / "fixed.dol") == Template{}.image(mended));
  const auto hex4 = [](unsigned v) {
    char text[8];
    (void)std::snprintf(text, sizeof text, "%04X", v & 0xFFFF);
    return std::string(text);
  };
  // Read from the ROM as it was before mending, since the note gives both the old value and the
  // new one.
  const unsigned was = byte(0x18E) << 8 | byte(0x18F);
  EXPECT_EQ(fixed.err, "Note: the header checksum of game.md was " + hex4(was) + " and is now " +
                           hex4(sum) +
                           ", the sum of its words from 0x200 (--fix-checksum: bytes 0x18E and "
                           "0x18F changed).\n");
  // Without the option the mismatch is still reported on standard error, but the ROM goes into the
  // DOL unchanged.
  const Outcome plain = inject({"-o", "plain.dol", "game.md"}, "");
  EXPECT_TRUE(readFile(work_ / "plain.dol") == Template{}.image(rom));
  EXPECT_NE(plain.err.find("gives the checksum"), std::string::npos) << plain.err;

  // One byte short of 0x200. The two checksum bytes exist at this length, but there is no word
  // from 0x200 on to sum, so the ROM must pass through as it is, with a note in place of a change.
  prepare(Template{}, startable(pattern(0x1FF, 2)));
  const Outcome shortRom = inject({"--fix-checksum", "-o", "short.dol", "game.md"}, "");
  EXPECT_TRUE(readFile(work_ / "short.dol") == Template{}.image(startable(pattern(0x1FF, 2))));
  EXPECT_NE(shortRom.err.find("Note: game.md is shorter than 0x200 bytes and has no checksum to "
                              "mend; it was left as it is.\n"),
            std::string::npos)
      << shortRom.err;
}

}  // namespace
}  // namespace kovrel::cli
