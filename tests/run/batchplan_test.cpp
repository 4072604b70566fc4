// The batch plan over files held in memory: which files of a folder a run takes, which patch
// goes to which ROM, and what the outputs are named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_tree.h"
#include "run/batchplan.h"

namespace kovrel {
namespace {

using testing::Content;
using testing::MemoryTree;
using testing::Node;

const Node kRom{EntryType::regular, Content::rom};
const Node kPatch{EntryType::regular, Content::patch};
const Node kText{EntryType::regular, Content::other};

std::vector<GivenRom> given(std::initializer_list<const char*> paths) {
  std::vector<GivenRom> roms;
  for (const char* path : paths) {
    roms.push_back({path, {}});
  }
  return roms;
}

// Each ROM as "path <- patch, patch -> output".
std::vector<std::string> shown(const BatchPlan& plan) {
  std::vector<std::string> roms;
  for (const PlannedRom& rom : plan.roms) {
    std::string line = rom.path;
    for (std::size_t i = 0; i < rom.patches.size(); ++i) {
      line += (i == 0 ? " <- " : ", ") + rom.patches[i];
    }
    if (!rom.output.empty()) {
      line += " -> " + rom.output;
    }
    roms.push_back(line);
  }
  return roms;
}

std::vector<std::pair<Skip::Why, std::string>> skips(const BatchPlan& plan) {
  std::vector<std::pair<Skip::Why, std::string>> list;
  for (const Skip& skip : plan.skipped) {
    list.emplace_back(skip.why, skip.path);
  }
  return list;
}

TEST(BatchPlan, FolderTakesItsRomsInNameOrder) {
  MemoryTree tree({{"roms/b.bin", kRom},
                   {"roms/A.MD", kText},  // a ROM by its name, whatever its content
                   {"roms/noext", kRom},  // a ROM by its content
                   {"roms/readme.txt", kText},
                   {"roms/cover.jpg", kText},
                   {"roms/fifo", {EntryType::other, Content::other}},
                   {"roms/gone", {EntryType::missing, Content::other}},
                   {"roms/loop", {EntryType::linkToFolder, Content::other}},
                   {"roms/sub/c.gen", kRom},
                   {"roms/sub/deeper/d.7z", kRom}});
  const BatchPlan flat = planBatch(given({"roms"}), {}, tree);
  EXPECT_TRUE(flat.fromFolder);
  EXPECT_EQ(shown(flat), (std::vector<std::string>{"roms/A.MD", "roms/b.bin", "roms/noext"}));
  using Why = Skip::Why;
  EXPECT_EQ(skips(flat), (std::vector<std::pair<Why, std::string>>{{Why::notRom, "roms/cover.jpg"},
                                                                   {Why::notRegular, "roms/fifo"},
                                                                   {Why::notRegular, "roms/gone"},
                                                                   {Why::linkToFolder, "roms/loop"},
                                                                   {Why::notRom, "roms/readme.txt"},
                                                                   {Why::folder, "roms/sub"}}));
  BatchOptions recursive;
  recursive.recursive = true;
  EXPECT_EQ(shown(planBatch(given({"roms/", "roms/sub/c.gen"}), recursive, tree)),
            (std::vector<std::string>{"roms/A.MD", "roms/b.bin", "roms/noext", "roms/sub/c.gen",
                                      "roms/sub/deeper/d.7z", "roms/sub/c.gen"}));

  tree.unreadable_.insert("roms/sub");
  const BatchPlan cut = planBatch(given({"roms"}), recursive, tree);
  EXPECT_EQ(cut.roms.size(), 3U);
  EXPECT_EQ(skips(cut).back(), std::make_pair(Why::unreadable, std::string("roms/sub")));

  GivenRom patched{"roms", {"fix.ips"}};
  EXPECT_EQ(planBatch({patched}, {}, tree).problem,
            "The patch fix.ips is given before the folder roms; give it before a ROM file.");
}

TEST(BatchPlan, RomsPackedAsTheToolRefusesAreTakenByTheirNames) {
  // Taken, so that the ROM layer says why each is refused; what else such a file is, is unknown.
  MemoryTree tree({{"p/a.md.xz", kText},
                   {"p/b.GEN.BZ2", kText},
                   {"p/c.bin.zst", kText},
                   {"p/d.smd.lz4", kText},
                   {"p/e.32x.rar", kText},
                   {"p/f.md.tar", kText},
                   {"p/g.bin.lzma", kText},
                   {"p/h.gen.Z", kText},
                   {"p/notes.rar", kText},
                   {"p/notes.tar", kText},
                   {"p/readme.txt.xz", kText},
                   {"p/md.xz", kText},
                   {"p/.md.zst", kText}});
  const BatchPlan plan = planBatch(given({"p"}), {}, tree);
  EXPECT_EQ(shown(plan),
            (std::vector<std::string>{"p/a.md.xz", "p/b.GEN.BZ2", "p/c.bin.zst", "p/d.smd.lz4",
                                      "p/e.32x.rar", "p/f.md.tar", "p/g.bin.lzma", "p/h.gen.Z"}));
  using Why = Skip::Why;
  EXPECT_EQ(skips(plan),
            (std::vector<std::pair<Why, std::string>>{{Why::notRom, "p/.md.zst"},
                                                      {Why::notRom, "p/md.xz"},
                                                      {Why::notRom, "p/notes.rar"},
                                                      {Why::notRom, "p/notes.tar"},
                                                      {Why::notRom, "p/readme.txt.xz"}}));
}

// As RetroArch looks for them: the first format with NAME.ext, then NAME.ext1, NAME.ext2 ...
// until a number is missing.
TEST(BatchPlan, PatchesGoToTheRomOfTheirName) {
  MemoryTree tree({{"roms/Game (USA).md.gz", kRom},
                   {"roms/Game (USA).ips", kPatch},
                   {"roms/Game (USA).IPS1", kPatch},
                   {"roms/Game (USA).ips2", kPatch},
                   {"roms/Game (USA).ips4", kPatch},
                   {"roms/Game (USA).bps", kPatch},
                   {"roms/Other.bin", kRom},
                   {"roms/Other.ups", kPatch},
                   {"roms/Other.bps", kPatch},
                   {"roms/Third.md", kRom},
                   {"roms/Third.ips1", kPatch},
                   {"roms/Lone.ips", kPatch},
                   {"roms/sub/Other.ips", kPatch}});
  BatchOptions recursive;
  recursive.recursive = true;
  const BatchPlan plan = planBatch(given({"roms"}), recursive, tree);
  EXPECT_EQ(shown(plan), (std::vector<std::string>{
                             "roms/Game (USA).md.gz <- roms/Game (USA).ips, roms/Game (USA).IPS1, "
                             "roms/Game (USA).ips2",
                             "roms/Other.bin <- roms/Other.bps", "roms/Third.md"}));
  using Why = Skip::Why;
  EXPECT_EQ(skips(plan),
            (std::vector<std::pair<Why, std::string>>{{Why::notInLine, "roms/Game (USA).bps"},
                                                      {Why::notInLine, "roms/Game (USA).ips4"},
                                                      {Why::lonePatch, "roms/Lone.ips"},
                                                      {Why::notInLine, "roms/Other.ups"},
                                                      {Why::notInLine, "roms/Third.ips1"},
                                                      {Why::lonePatch, "roms/sub/Other.ips"}}));
  EXPECT_EQ(plan.skipped[0].rom, "roms/Game (USA).md.gz");

  // Files named on the command line: told by their content, one ROM takes them all, and with
  // several each patch goes to the ROM of its name, or is left to be refused in its turn.
  MemoryTree named(
      {{"a.md", kRom}, {"b.md", kRom}, {"a.ips", kPatch}, {"fix.zip", kPatch}, {"c.bps", kPatch}});
  EXPECT_EQ(shown(planBatch(given({"fix.zip", "a.md", "c.bps"}), {}, named)),
            (std::vector<std::string>{"a.md <- fix.zip, c.bps"}));
  EXPECT_EQ(shown(planBatch(given({"a.md", "b.md", "a.ips", "c.bps"}), {}, named)),
            (std::vector<std::string>{"a.md <- a.ips", "b.md", "c.bps"}));
  // --patch gives a ROM its patches, and only those.
  std::vector<GivenRom> withPatch = given({"a.md", "b.md", "a.ips"});
  withPatch[0].patches = {"fix.zip"};
  EXPECT_EQ(shown(planBatch(withPatch, {}, named)),
            (std::vector<std::string>{"a.md <- fix.zip", "b.md", "a.ips"}));
}

// NAME.png is the picture for the ROM NAME beside it, as its patches are found; among files
// named on the command line, it goes to the one ROM; a folder's picture with no ROM is noted.
TEST(BatchPlan, PicturesGoToTheRomsOfTheirNames) {
  MemoryTree tree({{"roms/Sonic (USA).md", kRom},
                   {"roms/Sonic (USA).png", kText},
                   {"roms/Gunstar Heroes (Japan).zip", kRom},
                   {"roms/Gunstar Heroes (Japan).PNG", kText},
                   {"roms/Streets.bin", kRom},
                   {"roms/Lonely.png", kText},
                   {"box.png", kText},
                   {"cover.png", kText},
                   {"game.png", kText},
                   {"game.md", kRom}});
  const auto art = [](const BatchPlan& plan) {
    std::vector<std::string> pairs;
    for (const PlannedRom& rom : plan.roms) {
      pairs.push_back(rom.path + " = " + rom.art);
    }
    return pairs;
  };
  const BatchPlan folder = planBatch(given({"roms"}), {}, tree);
  EXPECT_EQ(art(folder), (std::vector<std::string>{
                             "roms/Gunstar Heroes (Japan).zip = roms/Gunstar Heroes (Japan).PNG",
                             "roms/Sonic (USA).md = roms/Sonic (USA).png", "roms/Streets.bin = "}));
  EXPECT_EQ(skips(folder), (std::vector<std::pair<Skip::Why, std::string>>{
                               {Skip::Why::lonePicture, "roms/Lonely.png"}}));
  EXPECT_EQ(art(planBatch(given({"game.md", "box.png"}), {}, tree)),
            (std::vector<std::string>{"game.md = box.png"}));

  // Among files named: a ROM takes one picture, its own name's before any other; a picture no
  // ROM can take is passed over as a folder's is; pictures with no ROM at all are taken as the
  // files they are, to be refused by their content.
  const struct {
    std::vector<GivenRom> files;
    std::vector<std::string> roms;
    std::vector<std::pair<Skip::Why, std::string>> skipped;
  } named[] = {
      {given({"game.md", "box.png", "game.png"}),
       {"game.md = game.png"},
       {{Skip::Why::otherPicture, "box.png"}}},
      {given({"game.md", "box.png", "cover.png"}),
       {"game.md = box.png"},
       {{Skip::Why::otherPicture, "cover.png"}}},
      {given({"game.md", "roms/Streets.bin", "box.png"}),
       {"game.md = ", "roms/Streets.bin = "},
       {{Skip::Why::lonePicture, "box.png"}}},
      {given({"roms", "box.png"}),
       {"roms/Gunstar Heroes (Japan).zip = roms/Gunstar Heroes (Japan).PNG",
        "roms/Sonic (USA).md = roms/Sonic (USA).png", "roms/Streets.bin = "},
       {{Skip::Why::lonePicture, "roms/Lonely.png"}, {Skip::Why::lonePicture, "box.png"}}},
      {given({"box.png", "cover.png"}), {"box.png = ", "cover.png = "}, {}},
  };
  for (const auto& c : named) {
    SCOPED_TRACE(c.files.front().path + ", " + c.files.back().path);
    const BatchPlan plan = planBatch(c.files, {}, tree);
    EXPECT_EQ(art(plan), c.roms);
    EXPECT_EQ(skips(plan), c.skipped);
  }
  // A picture given for the banner outranks the one the plan found, which is said to give way.
  BatchOptions banner;
  banner.banner = true;
  EXPECT_EQ(
      skips(planBatch(given({"game.md", "box.png"}), banner, tree)),
      (std::vector<std::pair<Skip::Why, std::string>>{{Skip::Why::bannerPicture, "box.png"}}));
  EXPECT_TRUE(skips(planBatch(given({"game.md", "roms/Streets.bin"}), banner, tree)).empty());
}

TEST(BatchPlan, OutputsAreNamedAfterTheirRoms) {
  MemoryTree tree({{"a/Game.md", kRom},
                   {"b/game.zip", kRom},
                   {"b/Game (2).md", kRom},
                   {"out/Hack.dol", kRom},  // an input where an output would go
                   {"c/Hack.bin", kRom},
                   {"c/Hack.bps", kPatch},
                   {"kovrel.dol", kRom}});
  BatchOptions options;
  options.outputDir = "out";
  EXPECT_EQ(
      shown(planBatch(given({"a/Game.md", "b/game.zip", "b/Game (2).md", "out/Hack.dol", "c"}),
                      options, tree)),
      (std::vector<std::string>{"a/Game.md -> out/Game.dol", "b/game.zip -> out/game (2).dol",
                                "b/Game (2).md -> out/Game (2) (2).dol",
                                "out/Hack.dol -> out/Hack (2).dol",
                                "c/Hack.bin <- c/Hack.bps -> out/Hack (3).dol"}));
  options.outputDir = "";
  options.disc = true;
  EXPECT_EQ(shown(planBatch(given({"a/Game.md"}), options, tree, {"kovrel.dol"})),
            (std::vector<std::string>{"a/Game.md -> Game.iso"}));
  // The data file in a folder given is no ROM of the run.
  MemoryTree here({{"./kovrel.bin", kText}, {"./game.md", kRom}});
  const BatchPlan plan = planBatch(given({"."}), options, here, {"./kovrel.bin"});
  EXPECT_EQ(shown(plan), (std::vector<std::string>{"./game.md -> game.iso"}));
  EXPECT_EQ(
      skips(plan),
      (std::vector<std::pair<Skip::Why, std::string>>{{Skip::Why::dataFile, "./kovrel.bin"}}));
}

// The names -d gives step past every input by its identity, whatever kind it is: the ROM, its
// patches, its picture (beside it, --banner's, --art's) and the data file.
TEST(BatchPlan, OutputNamesStepPastEveryInput) {
  MemoryTree tree({{"roms/Game.md", kRom},
                   {"roms/Game.ips", kPatch},
                   {"roms/Game.png", kText},
                   {"box.png", kText},
                   {"art/Game.png", kText},
                   {"kovrel.bin", kText},
                   {"notes.txt", kText}});
  BatchOptions options;
  options.outputDir = "out";
  options.disc = true;
  options.picturesOf = [](const PlannedRom& rom) {
    return rom.path == "roms/Game.md" ? std::vector<std::string>{"box.png", "art/Game.png"}
                                      : std::vector<std::string>{};
  };
  const struct {
    const char* linked;  // the file out/Game.iso is another name of
    const char* output;
  } cases[] = {
      {"roms/Game.md", "out/Game (2).iso"},  {"roms/Game.ips", "out/Game (2).iso"},
      {"roms/Game.png", "out/Game (2).iso"}, {"box.png", "out/Game (2).iso"},
      {"art/Game.png", "out/Game (2).iso"},  {"kovrel.bin", "out/Game (2).iso"},
      {"notes.txt", "out/Game.iso"},  // no input: replaced, as any old file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linked);
    tree.hardLinks_ = {{"out/Game.iso", c.linked}};
    const BatchPlan plan = planBatch(given({"roms"}), options, tree, {"kovrel.bin"});
    ASSERT_EQ(plan.roms.size(), 1U);
    EXPECT_EQ(plan.roms.front().output, c.output);
  }
}

// A ROM named on the command line takes only the files named with it; what it would take in a
// folder is noticed, for the driver to say, and only that.
TEST(BatchPlan, FilesBesideARomNamedOnItsOwnAreNoticed) {
  MemoryTree tree({{"a/Game.md", kRom},
                   {"a/Game.md.gz", kRom},
                   {"a/Game.ips", kPatch},
                   {"a/Game.bps", kPatch},
                   {"a/Game.ups", {EntryType::other, Content::other}},  // a FIFO: never taken
                   {"a/Game.png", kText},
                   {"a/Other.md", kRom},
                   {"b/Hack.ips", kPatch}});
  const auto noticed = [](const BatchPlan& plan) {
    std::vector<std::string> shown;
    for (const PlannedRom& rom : plan.roms) {
      std::string line = rom.path + ":";
      for (const std::string& patch : rom.unpairedPatches) {
        line += " " + patch;
      }
      shown.push_back(line + " | " + rom.unpairedPicture);
    }
    return shown;
  };
  std::vector<GivenRom> withPatch = given({"a/Game.md"});
  withPatch.front().patches = {"b/Hack.ips"};
  const struct {
    const char* name;
    std::vector<GivenRom> files;
    std::vector<std::string> noticed;
  } cases[] = {
      {"alone", given({"a/Game.md"}), {"a/Game.md: a/Game.ips a/Game.bps | a/Game.png"}},
      {"an archive, by its stem",
       given({"a/Game.md.gz"}),
       {"a/Game.md.gz: a/Game.ips a/Game.bps | a/Game.png"}},
      {"nothing beside it", given({"a/Other.md"}), {"a/Other.md: | "}},
      {"the folder, which pairs them",
       given({"a"}),
       {"a/Game.md: | ", "a/Game.md.gz: | ", "a/Other.md: | "}},
      {"its picture named",
       given({"a/Game.md", "a/Game.png"}),
       {"a/Game.md: a/Game.ips a/Game.bps | "}},
      {"a patch named with it", given({"a/Game.md", "a/Game.ips"}), {"a/Game.md: | a/Game.png"}},
      {"a patch given with -p", withPatch, {"a/Game.md: | a/Game.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(noticed(planBatch(c.files, {}, tree)), c.noticed);
  }
}

TEST(BatchPlan, NamesAreTheSameOnEverySystem) {
  const std::vector<std::pair<const char*, const char*>> stems = {
      {"roms/Game (USA).md.gz", "Game (USA)"},
      {"Game.zip", "Game"},
      {"Sonic 1.1.md", "Sonic 1.1"},
      {"notes.tar.gz", "notes.tar"},
      {"Game.7z", "Game"},
      {".hidden", ".hidden"},
      {"dir.x/noext", "noext"},
      {"G\xC3\xA4me \xE2\x9C\x93 (\xE6\x97\xA5\xE6\x9C\xAC).BIN",
       "G\xC3\xA4me \xE2\x9C\x93 (\xE6\x97\xA5\xE6\x9C\xAC)"},
  };
  for (const auto& [path, stem] : stems) {
    EXPECT_EQ(stemOf(path, '/'), stem) << path;
  }
  const std::vector<std::pair<const char*, const char*>> names = {
      {"Game (USA)", "Game (USA).dol"},
      {"a:b?c*d\"e<f>g|h\\i", "a_b_c_d_e_f_g_h_i.dol"},
      {"CON", "CON_.dol"},
      {"com1", "com1_.dol"},
      {"lpt9.x", "lpt9_.x.dol"},
      {"CONSOLE", "CONSOLE.dol"},
      {"", "kovrel.dol"},
      {"tab\there", "tab_here.dol"},
  };
  for (const auto& [stem, name] : names) {
    EXPECT_EQ(outputFileName(stem, ".dol", 1), name) << stem;
  }
  EXPECT_EQ(outputFileName("Game", ".iso", 3), "Game (3).iso");
  EXPECT_EQ(outputFileName("end.", "", 1), "end_");
  // Cut to 255 bytes, never inside a character.
  std::string long_;
  for (int i = 0; i < 200; ++i) {
    long_ += "\xC3\xA9";
  }
  const std::string cut = outputFileName(long_, ".dol", 12);
  EXPECT_LE(cut.size(), 255U);
  EXPECT_EQ(cut.substr(cut.size() - 9), " (12).dol");
  EXPECT_EQ(cut.size() % 2, 1U);  // whole two-byte characters, then " (12).dol"
  // A device's name cut to fit, then given its '_', still fits.
  const std::string device = outputFileName("CON." + std::string(300, 'x'), ".dol", 1);
  EXPECT_EQ(device.size(), 255U);
  EXPECT_EQ(device.substr(0, 5), "CON_.");
}

}  // namespace
}  // namespace kovrel
