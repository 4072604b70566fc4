// End-to-end: --swiss, a folder for each ROM holding the DOL and the banner Swiss shows beside
// it. The banner is read back by the test's own reader, and held against the one the ROM's
// disc image carries.
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cli_support.h"
#include "image/png_fixtures.h"

namespace kovrel::cli {
namespace {

std::uint32_t readBe32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  }
  return value;
}

// opening.bnr as a loader reads it: the magic, the 96 x 32 picture in RGB5A3 tiles of 4 x 4
// made RGBA of 8 bits, and the text fields up to their first NUL.
struct Banner {
  std::string magic;
  std::vector<std::array<unsigned, 4>> pixels;  // row by row
  std::string shortName;
  std::string shortMaker;
  std::string longName;
  std::string longMaker;
  std::string description;
};

Banner readBanner(const std::string& bytes) {
  constexpr std::size_t kWidth = 96;
  constexpr std::size_t kHeight = 32;
  Banner banner;
  if (bytes.size() != 0x1960) {
    ADD_FAILURE() << "a banner of " << bytes.size() << " bytes";
    return banner;
  }
  banner.magic = bytes.substr(0, 4);
  banner.pixels.resize(kWidth * kHeight);
  std::size_t at = 0x20;
  for (std::size_t tileY = 0; tileY < kHeight; tileY += 4) {
    for (std::size_t tileX = 0; tileX < kWidth; tileX += 4) {
      for (std::size_t y = tileY; y < tileY + 4; ++y) {
        for (std::size_t x = tileX; x < tileX + 4; ++x, at += 2) {
          const unsigned v = static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 8U |
                             static_cast<unsigned char>(bytes[at + 1]);
          const auto wide = [](unsigned value, unsigned bits) {
            return value * 255U / ((1U << bits) - 1U);
          };
          banner.pixels[y * kWidth + x] =
              (v & 0x8000U) != 0
                  ? std::array<unsigned, 4>{wide(v >> 10U & 31U, 5), wide(v >> 5U & 31U, 5),
                                            wide(v & 31U, 5), 255U}
                  : std::array<unsigned, 4>{wide(v >> 8U & 15U, 4), wide(v >> 4U & 15U, 4),
                                            wide(v & 15U, 4), wide(v >> 12U & 7U, 3)};
        }
      }
    }
  }
  const auto text = [&bytes](std::size_t from, std::size_t size) {
    const std::string field = bytes.substr(from, size);
    return field.substr(0, field.find('\0'));
  };
  banner.shortName = text(0x1820, 0x20);
  banner.shortMaker = text(0x1840, 0x20);
  banner.longName = text(0x1860, 0x40);
  banner.longMaker = text(0x18A0, 0x40);
  banner.description = text(0x18E0, 0x80);
  return banner;
}

// A disc image's opening.bnr, found through its file system table.
std::string discBanner(const std::string& disc) {
  constexpr std::size_t kEntrySize = 12;
  const std::size_t table = readBe32(disc, 0x424);
  const std::size_t count = readBe32(disc, table + 8);
  const std::size_t names = table + count * kEntrySize;
  for (std::size_t i = 1; i < count; ++i) {
    const std::size_t entry = table + i * kEntrySize;
    const std::size_t name = names + (readBe32(disc, entry) & 0xFFFFFFU);
    if (disc.compare(name, 12, std::string("opening.bnr\0", 12)) == 0) {
      return disc.substr(readBe32(disc, entry + 4), readBe32(disc, entry + 8));
    }
  }
  ADD_FAILURE() << "no opening.bnr on the disc";
  return {};
}

// A ROM a console starts, with the header's system field, a maker in its copyright field and an
// overseas title.
std::string headedRom(unsigned seed) {
  std::string rom = startable(pattern(1500, seed));
  rom.replace(0x100, 16, "SEGA MEGA DRIVE ");
  rom.replace(0x110, 16, "(C)SEGA 1991.APR");
  rom.replace(0x150, 48, std::string("SUPER  GAME") + std::string(37, ' '));
  return rom;
}

std::string pngFile() {
  std::vector<std::uint16_t> unused;
  const std::vector<unsigned char> png = testing::makePng({8, 8, 6, 8, false, false}, unused);
  return {png.begin(), png.end()};
}

class SwissTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    writeFile(work_ / "kovrel.bin", Template{}.bytes());
  }
};

// The folder holds the DOL -d makes and the banner the disc of the same ROM and picture carries,
// with the disc's fields in the region's encoding; the picture comes as a disc's does, and the
// same lines say so.
TEST_F(SwissTest, FolderHoldsTheDolOfDashDAndTheBannerOfItsDisc) {
  const std::string rom = headedRom(1);
  const std::string png = pngFile();
  fs::create_directories(work_ / "roms");
  fs::create_directories(work_ / "art" / "Named_Boxarts");
  const struct {
    const char* what;
    std::string file;  // the ROM's name, UTF-8
    std::vector<std::string> args;
    const char* picture;  // where the picture is, or nullptr for none
    std::string name;     // the banner's fields, as the region's encoding spells them
    std::string description;
  } cases[] = {
      {"NAME.png beside it in a folder, a collection's name in Latin-1",
       "Pok\xC3\xA9mon Se\xC3\xB1or (USA, Europe).md",
       {"roms"},
       "roms/Pok\xC3\xA9mon Se\xC3\xB1or (USA, Europe).png",
       "Pok\xE9mon Se\xF1or",
       "Mega Drive \xB7 USA, Europe"},
      {"--banner on a Japan disc, kana in Shift JIS",
       "\xE3\x82\xBD\xE3\x83\x8B\xE3\x83\x83\xE3\x82\xAF (Japan).md",
       {"--region", "japan", "--banner", "box.png"},
       "box.png",
       "\x83\x5C\x83\x6A\x83\x62\x83\x4E",
       "Mega Drive - Japan"},
      {"--art, the header's name, Europe",
       "game.md",
       {"--region=pal", "--art", "art"},
       "art/Named_Boxarts/game.png",
       "SUPER GAME",
       "A Mega Drive game in the Kovrel emulator."},
      {"no picture",
       "game.md",
       {},
       nullptr,
       "SUPER GAME",
       "A Mega Drive game in the Kovrel emulator."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* folder : {"roms", "dols", "discs", "sd"}) {
      fs::remove_all(work_ / folder);
    }
    fs::create_directories(work_ / "roms");
    const bool inFolder = c.args.size() == 1 && c.args.front() == "roms";
    const fs::path romFile = (inFolder ? work_ / "roms" : work_) / fs::u8path(c.file);
    writeFile(romFile, rom);
    if (c.picture != nullptr) {
      writeFile(work_ / fs::u8path(c.picture), png);
    }
    std::vector<std::string> args = c.args;
    if (!inFolder) {
      args.push_back(c.file);
    }
    const auto with = [&args](std::vector<std::string> front) {
      front.insert(front.end(), args.begin(), args.end());
      return front;
    };
    const Outcome dol = inject(with({"-d", "dols"}), "");
    const Outcome disc = inject(with({"-d", "discs", "--disc"}), "");
    const Outcome swiss = inject(with({"-d", "sd", "--swiss"}), "");
    ASSERT_EQ(dol.status, 0) << dol.out << dol.err;
    ASSERT_EQ(disc.status, 0) << disc.out << disc.err;
    EXPECT_EQ(swiss.status, 0) << swiss.out << swiss.err;

    const std::string stem = c.file.substr(0, c.file.size() - 3);
    const std::string shown = pathIn("sd", stem);
    const std::vector<std::string> out = {kBanner, kVersion,
                                          pathIn(shown, "default.dol") + " and its banner " +
                                              pathIn(shown, "opening.bnr") +
                                              " have been created successfully.",
                                          "1 of 1 ROM made into a DOL with a banner in sd."};
    EXPECT_EQ(swiss.out, lines(out));
    // The picture's line, or none, as the disc's; and no note that the DOL has no banner.
    EXPECT_EQ(swiss.err, disc.err);
    EXPECT_EQ(swiss.err.find("applies to disc images only"), std::string::npos) << swiss.err;
    if (c.picture != nullptr) {
      EXPECT_NE(swiss.err.find("Note: the disc's banner shows the picture "), std::string::npos)
          << swiss.err;
    }

    EXPECT_EQ(entries(work_ / "sd"), (std::set<std::string>{stem}));
    const fs::path made = work_ / "sd" / fs::u8path(stem);
    EXPECT_EQ(entries(made), (std::set<std::string>{"default.dol", "opening.bnr"}));
    const std::string image = readFile(made / "default.dol");
    EXPECT_TRUE(image == readFile(work_ / "dols" / fs::u8path(stem + ".dol")));
    EXPECT_TRUE(image == Template{}.image(rom));

    const Banner banner = readBanner(readFile(made / "opening.bnr"));
    const Banner ofDisc =
        readBanner(discBanner(readFile(work_ / "discs" / fs::u8path(stem + ".iso"))));
    EXPECT_EQ(banner.magic, "BNR1");
    EXPECT_EQ(banner.magic, ofDisc.magic);
    EXPECT_TRUE(banner.pixels == ofDisc.pixels);
    EXPECT_EQ(banner.shortName, c.name);
    EXPECT_EQ(banner.longName, c.name);
    EXPECT_EQ(banner.shortMaker, "SEGA");
    EXPECT_EQ(banner.longMaker, "SEGA");
    EXPECT_EQ(banner.description, c.description);
    for (const std::string* field : {&banner.shortName, &banner.shortMaker, &banner.longName,
                                     &banner.longMaker, &banner.description}) {
      EXPECT_TRUE(*field == (field == &banner.shortName    ? ofDisc.shortName
                             : field == &banner.shortMaker ? ofDisc.shortMaker
                             : field == &banner.longName   ? ofDisc.longName
                             : field == &banner.longMaker  ? ofDisc.longMaker
                                                           : ofDisc.description));
    }
  }
}

// The picture is drawn in: the banner is not the one of the name alone.
TEST_F(SwissTest, PictureIsOnTheBanner) {
  writeFile(work_ / "game.md", headedRom(2));
  writeFile(work_ / "box.png", pngFile());
  ASSERT_EQ(inject({"-d", "plain", "--swiss", "game.md"}, "").status, 0);
  ASSERT_EQ(inject({"-d", "shown", "--swiss", "--banner", "box.png", "game.md"}, "").status, 0);
  const Banner plain = readBanner(readFile(work_ / "plain" / "game" / "opening.bnr"));
  const Banner shown = readBanner(readFile(work_ / "shown" / "game" / "opening.bnr"));
  EXPECT_FALSE(plain.pixels == shown.pixels);
  EXPECT_EQ(plain.longName, shown.longName);
}

// The folders are named as -d names its files: the stem, " (2)" for a name met again (in any
// case), Windows' safe names, and past every input and every file in the way. A folder of the
// name that is there already is the ROM's from an earlier run: its two files are replaced and
// the rest is left.
TEST_F(SwissTest, FoldersAreNamedAsDashDNamesItsFiles) {
  const std::string first = headedRom(3);
  const std::string second = headedRom(4);
  fs::create_directories(work_ / "a");
  fs::create_directories(work_ / "b");
  writeFile(work_ / "a" / "Game.md", first);
  writeFile(work_ / "b" / "game.md", second);
  writeFile(work_ / "Hack", headedRom(5));  // a ROM named as the folder it would get
  writeFile(work_ / "Other.md", headedRom(6));
  writeFile(work_ / "Other", "a file of the user's, in the way");
  std::vector<std::string> args = {
      "-d", ".", "--swiss", pathIn("a", "Game.md"), pathIn("b", "game.md"), "Hack", "Other.md"};
  std::set<std::string> expected = {"Game", "game (2)", "Hack (2)", "Other (2)"};
#ifndef _WIN32  // not names Windows lets a file have
  writeFile(work_ / "a:b?.md", headedRom(7));
  writeFile(work_ / "CON.md", headedRom(8));
  args.insert(args.end(), {"a:b?.md", "CON.md"});
  expected.insert({"a_b_", "CON_"});
#endif
  const std::set<std::string> before = entries(work_);
  const Outcome o = inject(args, "");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  std::set<std::string> now = entries(work_);
  for (const std::string& name : before) {
    now.erase(name);
  }
  EXPECT_EQ(now, expected);
  for (const std::string& folder : expected) {
    EXPECT_EQ(entries(work_ / fs::u8path(folder)),
              (std::set<std::string>{"default.dol", "opening.bnr"}))
        << folder;
  }
  EXPECT_TRUE(readFile(work_ / "Game" / "default.dol") == Template{}.image(first));
  EXPECT_TRUE(readFile(work_ / "game (2)" / "default.dol") == Template{}.image(second));
  EXPECT_TRUE(readFile(work_ / "Other") == "a file of the user's, in the way");
  const std::string count = std::to_string(expected.size());
  EXPECT_NE(o.out.find("\n" + count + " of " + count + " ROMs made into DOLs with banners in ..\n"),
            std::string::npos)
      << o.out;

  // An input at either file's name in a folder: the next name.
  fs::remove_all(work_ / "sd");
  fs::create_directories(work_ / "sd" / "Other");
  fs::create_hard_link(work_ / "Other.md", work_ / "sd" / "Other" / "opening.bnr");
  const Outcome past = inject({"-d", "sd", "--swiss", "Other.md"}, "");
  EXPECT_EQ(past.status, 0) << past.out;
  EXPECT_EQ(entries(work_ / "sd"), (std::set<std::string>{"Other", "Other (2)"}));
  EXPECT_EQ(entries(work_ / "sd" / "Other"), (std::set<std::string>{"opening.bnr"}));
  EXPECT_TRUE(readFile(work_ / "sd" / "Other" / "opening.bnr") == headedRom(6));

  // The folder of an earlier run: both files replaced, the player's own file kept.
  fs::remove_all(work_ / "sd");
  fs::create_directories(work_ / "sd" / "Other");
  writeFile(work_ / "sd" / "Other" / "default.dol", "old");
  writeFile(work_ / "sd" / "Other" / "opening.bnr", "old");
  writeFile(work_ / "sd" / "Other" / "notes.txt", "mine");
  const Outcome again = inject({"-d", "sd", "--swiss", "Other.md"}, "");
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(entries(work_ / "sd"), (std::set<std::string>{"Other"}));
  EXPECT_EQ(entries(work_ / "sd" / "Other"),
            (std::set<std::string>{"default.dol", "opening.bnr", "notes.txt"}));
  EXPECT_TRUE(readFile(work_ / "sd" / "Other" / "default.dol") == Template{}.image(headedRom(6)));
  EXPECT_EQ(readFile(work_ / "sd" / "Other" / "opening.bnr").size(), 0x1960U);
  EXPECT_EQ(readFile(work_ / "sd" / "Other" / "notes.txt"), "mine");

#ifndef _WIN32  // Windows makes links only with a privilege
  // A link at the folder's name, to a folder outside or to nothing, is in the way: what it
  // leads to is never written.
  fs::remove_all(work_ / "sd");
  fs::remove_all(work_ / "elsewhere");
  fs::create_directories(work_ / "sd");
  fs::create_directories(work_ / "elsewhere");
  writeFile(work_ / "elsewhere" / "default.dol", "the user's");
  fs::create_directory_symlink(fs::path("..") / "elsewhere", work_ / "sd" / "Other");
  fs::create_symlink("nowhere", work_ / "sd" / "Game");
  const Outcome links = inject({"-d", "sd", "--swiss", "Other.md", pathIn("a", "Game.md")}, "");
  EXPECT_EQ(links.status, 0) << links.out << links.err;
  EXPECT_EQ(entries(work_ / "sd"),
            (std::set<std::string>{"Other", "Other (2)", "Game", "Game (2)"}));
  EXPECT_EQ(entries(work_ / "elsewhere"), (std::set<std::string>{"default.dol"}));
  EXPECT_EQ(readFile(work_ / "elsewhere" / "default.dol"), "the user's");
  EXPECT_TRUE(fs::is_symlink(work_ / "sd" / "Game"));
  EXPECT_TRUE(readFile(work_ / "sd" / "Other (2)" / "default.dol") ==
              Template{}.image(headedRom(6)));
#endif
}

#ifndef _WIN32
// A failure leaves neither file, nor the folder the run made for them: the DOL cut short by a
// file-size limit (in a folder made and in one there before, whose files stay as they were), and
// a file system with no room for the banner once the DOL is whole.
TEST_F(SwissTest, FailureLeavesNeitherFile) {
  const std::string rom = headedRom(9);
  writeFile(work_ / "game.md", rom);
  const std::string cut = "There was an error writing " +
                          pathIn(pathIn("sd", "game"), "default.dol") +
                          ". The DOL can not be created. (File too large)";
  const Outcome made = inject({"-d", "sd", "--swiss", "game.md"}, "", {-1, 100000, {}});
  EXPECT_EQ(made.status, 1);
  EXPECT_EQ(made.out, lines({kBanner, kVersion, cut,
                             "0 of 1 ROM made into a DOL with a banner; refused: game.md."}));
  EXPECT_FALSE(fs::exists(work_ / "sd"));

  fs::create_directories(work_ / "sd" / "game");
  writeFile(work_ / "sd" / "game" / "default.dol", "old DOL");
  writeFile(work_ / "sd" / "game" / "opening.bnr", "old banner");
  const Outcome there = inject({"-d", "sd", "--swiss", "game.md"}, "", {-1, 100000, {}});
  EXPECT_EQ(there.status, 1);
  EXPECT_NE(there.out.find(cut), std::string::npos) << there.out;
  EXPECT_EQ(entries(work_ / "sd" / "game"), (std::set<std::string>{"default.dol", "opening.bnr"}));
  EXPECT_EQ(readFile(work_ / "sd" / "game" / "default.dol"), "old DOL");
  EXPECT_EQ(readFile(work_ / "sd" / "game" / "opening.bnr"), "old banner");

  // The mount's root, the ROM's folder and the DOL take all its inodes.
  const fs::path small = work_ / "small";
  fs::create_directory(small);
  if (::geteuid() != 0 ||
      ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=10m,nr_inodes=3") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  const Outcome full = inject({"-d", "small", "--swiss", "game.md"}, "");
  const std::set<std::string> left = entries(small);
  ::umount(small.c_str());
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.out, lines({kBanner, kVersion,
                             pathIn(pathIn("small", "game"), "opening.bnr") +
                                 " could not be created. (No space left on device)",
                             "0 of 1 ROM made into a DOL with a banner in small; refused: "
                             "game.md."}));
  EXPECT_TRUE(left.empty());
}

// Ended by a signal while the DOL is half written: the ROM's folder goes with its temporary
// file, and the output folder that was there stays as it was.
TEST_F(SwissTest, SignalMidWriteLeavesNoFolder) {
  fs::create_directory(work_ / "sd");
  ASSERT_EQ(::mkfifo((work_ / "slow.md").c_str(), 0644), 0);
  const Outcome ended = run(shell(R"({ head -c 70000 /dev/zero; sleep 30; } >slow.md &
"$@" -d sd --swiss slow.md >/dev/null & tool=$!
until ls sd/slow/.kovrel-*.tmp >/dev/null 2>&1; do sleep 0.05; done
kill -TERM $tool; wait $tool; status=$?
kill %1 2>/dev/null; exit $status)"),
                            "");
  EXPECT_EQ(ended.status, 128 + SIGTERM);
  EXPECT_TRUE(entries(work_ / "sd").empty());
}
#endif

}  // namespace
}  // namespace kovrel::cli
