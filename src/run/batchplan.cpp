#include "run/batchplan.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "image/datafile.h"
#include "run/namequoting.h"
#include "system/windowsnames.h"

namespace kovrel {

std::string patchBeforeFolderLine(const std::string& patch, const std::string& folder) {
  return "The patch " + quoteName(patch) + " is given before the folder " + quoteName(folder) +
         "; give it before a ROM file.";
}

std::string patchBeforeDataFileLine(const std::string& patch, const std::string& datafile) {
  return "The patch " + quoteName(patch) + " is given before " + quoteName(datafile) +
         ", which is the data file; give it before a ROM file.";
}

namespace {

// Most file systems hold names of up to 255 bytes (NTFS: 255 UTF-16 units, never fewer).
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::array<std::string_view, 8> kRomExtensions = {"md",  "bin", "gen", "smd",
                                                            "mdx", "32x", "sms", "gg"};
constexpr std::array<std::string_view, 3> kArchiveExtensions = {"zip", "gz", "7z"};
// Packings the ROM layer refuses by name: taken where they end a ROM's name, so that the run says
// why; alone they may hold anything.
constexpr std::array<std::string_view, 15> kRefusedPackings = {
    "rar",  "xz",  "bz2", "zst",  "lz4", "tar", "tgz", "txz",
    "tbz2", "tbz", "bz",  "zstd", "lz",  "z",   "lzma"};
// In the order a ROM's patches are looked for, as RetroArch looks for them.
constexpr std::array<std::string_view, 3> kPatchExtensions = {"ips", "bps", "ups"};
// .ips1 to .ips999 follow .ips; a ROM needs no more.
constexpr std::size_t kMaxPatchDigits = 3;

std::string lower(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return folded;
}

template <std::size_t N>
bool oneOf(std::string_view extension, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), lower(extension)) != list.end();
}

std::size_t nameStart(std::string_view path, char separator) {
  const std::size_t slash = path.find_last_of(std::string{'/', separator});
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// The part after the last dot, where the dot does not begin the name.
std::string_view extensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

std::string join(const std::string& folder, const std::string& name, char separator) {
  if (folder.empty() || folder.back() == '/' || folder.back() == separator) {
    return folder + name;
  }
  return folder + separator + name;
}

// A patch as its name gives it: STEM.ips, STEM.ips1, STEM.ips2, ...
struct PatchName {
  std::size_t format = 0;  // in kPatchExtensions
  unsigned number = 0;     // 0 for STEM.ips
  std::string folder;
  std::string stem;
};

std::optional<PatchName> patchNameOf(const std::string& path, char separator) {
  const std::size_t start = nameStart(path, separator);
  const std::string_view name = std::string_view(path).substr(start);
  const std::string extension = lower(extensionOf(name));
  for (std::size_t format = 0; format < kPatchExtensions.size(); ++format) {
    const std::string_view base = kPatchExtensions[format];
    if (extension.rfind(base, 0) != 0) {
      continue;
    }
    const std::string digits = extension.substr(base.size());
    if (digits.size() > kMaxPatchDigits || (!digits.empty() && digits[0] == '0') ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    PatchName found;
    found.format = format;
    found.number = digits.empty() ? 0 : static_cast<unsigned>(std::stoul(digits));
    found.folder = path.substr(0, start);
    found.stem = std::string(name.substr(0, name.size() - extension.size() - 1));
    return found;
  }
  return std::nullopt;
}

// A file the run may take, in the order it is met.
struct Item {
  std::string path;
  std::vector<std::string> patches;
  bool fromFolder = false;
  bool patch = false;  // a patch, to go to the ROM of its name
  std::optional<PatchName> patchName;
  bool picture = false;  // NAME.png: the banner's picture for the ROM of its name
  bool used = false;
};

// A picture for a disc's banner, by its name: NAME.png.
bool isPictureName(const std::string& name) {
  return lower(extensionOf(name)) == "png";
}

class Planner {
 public:
  Planner(const BatchOptions& options, FileTree& tree)
      : options_(options), tree_(tree), separator_(tree.separator()) {}

  BatchPlan plan(const std::vector<GivenRom>& given, const std::vector<std::string>& others) {
    for (const std::string& other : others) {
      if (const std::optional<FileTree::FileId> id = tree_.idOf(other)) {
        others_.insert(*id);
      }
    }
    for (const GivenRom& rom : given) {
      if (tree_.typeOf(rom.path) == EntryType::folder) {
        if (!rom.patches.empty()) {
          plan_.problem = patchBeforeFolderLine(rom.patches.front(), rom.path);
          return std::move(plan_);
        }
        plan_.fromFolder = true;
        walk(rom.path);
      } else if (const std::optional<Skip::Why> why = dataFileSkip(rom.path)) {
        // The data file named among the ROMs (a drop of everything, say) is no ROM of the run.
        if (!rom.patches.empty()) {
          plan_.problem = patchBeforeDataFileLine(rom.patches.front(), rom.path);
          return std::move(plan_);
        }
        plan_.skipped.push_back({*why, rom.path, {}, 0});
      } else {
        Item item;
        item.path = rom.path;
        item.patches = rom.patches;
        items_.push_back(std::move(item));
      }
    }
    tellPatches();
    if (!takeDroppedPatches()) {
      pairByName();
    }
    const std::map<std::string, std::string> pictures = pairPictures();
    for (Item& item : items_) {
      if (!item.patch && !item.picture) {
        const auto art = pictures.find(item.path);
        plan_.roms.push_back({item.path,
                              item.patches,
                              {},
                              art == pictures.end() ? std::string() : art->second,
                              {},
                              {},
                              {},
                              {}});
      }
    }
    noticeBeside();
    if (options_.outputDir) {
      nameOutputs();
    }
    if (options_.banner && plan_.roms.size() == 1 && !plan_.roms.front().art.empty()) {
      plan_.skipped.push_back(
          {Skip::Why::bannerPicture, plan_.roms.front().art, plan_.roms.front().path, 0});
    }
    return std::move(plan_);
  }

 private:
  void walk(const std::string& folder) {
    std::vector<FolderEntry> entries;
    if (const int error = tree_.list(folder, entries); error != 0) {
      plan_.skipped.push_back({Skip::Why::unreadable, folder, {}, error});
      return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    for (const FolderEntry& entry : entries) {
      // No system lists such a name, but a folder reached through one would be walked again.
      if (entry.name.empty() || entry.name == "." || entry.name == ".." ||
          entry.name.find_first_of(std::string{'/', separator_}) != std::string::npos) {
        continue;
      }
      const std::string path = join(folder, entry.name, separator_);
      switch (entry.type) {
        case EntryType::folder:
          if (options_.recursive) {
            walk(path);
          } else {
            plan_.skipped.push_back({Skip::Why::folder, path, {}, 0});
          }
          break;
        case EntryType::linkToFolder:
          plan_.skipped.push_back({Skip::Why::linkToFolder, path, {}, 0});
          break;
        case EntryType::other:
        case EntryType::missing:
          plan_.skipped.push_back({Skip::Why::notRegular, path, {}, 0});
          break;
        case EntryType::regular:
          take(path, entry.name);
          break;
      }
    }
  }

  bool isOtherInput(const std::string& path) {
    const std::optional<FileTree::FileId> id = tree_.idOf(path);
    return id && others_.count(*id) != 0;
  }

  // The data file, or a copy of it kept with the ROMs (a file of its name, in any case): the
  // emulator's template, never a game.
  std::optional<Skip::Why> dataFileSkip(const std::string& path) {
    if (isOtherInput(path)) {
      return Skip::Why::dataFile;
    }
    if (lower(path.substr(nameStart(path, separator_))) != DataFile::kName || !tree_.idOf(path)) {
      return std::nullopt;
    }
    return options_.dataFileElsewhere ? Skip::Why::dataFileCopy : Skip::Why::dataFile;
  }

  void take(const std::string& path, const std::string& name) {
    if (const std::optional<Skip::Why> why = dataFileSkip(path)) {
      plan_.skipped.push_back({*why, path, {}, 0});
      return;
    }
    plan_.listed.insert(path);
    Item item;
    item.path = path;
    item.fromFolder = true;
    item.patchName = patchNameOf(path, separator_);
    item.patch = item.patchName.has_value();
    item.picture = isPictureName(name);
    if (item.patch || item.picture || hasRomExtension(name) || tree_.holdsRom(path)) {
      items_.push_back(std::move(item));
    } else {
      plan_.skipped.push_back({Skip::Why::notRom, path, {}, 0});
    }
  }

  // Files named on the command line, several of them, are told apart by their content, so
  // that a patch among them goes to its ROM, whatever it is called.
  void tellPatches() {
    if (items_.size() < 2) {
      return;
    }
    for (Item& item : items_) {
      if (item.fromFolder) {
        continue;
      }
      if (tree_.holdsPatch(item.path)) {
        item.patch = true;
        item.patchName = patchNameOf(item.path, separator_);
      } else if (isPictureName(item.path)) {
        item.picture = true;
      }
    }
  }

  // A ROM and its patches dropped together (onto the program's icon, say): with exactly one
  // ROM among the files named and no folder, every patch among them goes to it, in order.
  bool takeDroppedPatches() {
    if (plan_.fromFolder || std::count_if(items_.begin(), items_.end(), [](const Item& i) {
                              return !i.patch && !i.picture;
                            }) != 1) {
      return false;
    }
    Item single;
    std::vector<Item> pictures;
    for (Item& item : items_) {
      single.patches.insert(single.patches.end(), item.patches.begin(), item.patches.end());
      if (item.picture) {
        pictures.push_back(std::move(item));
      } else if (item.patch) {
        single.patches.push_back(item.path);
      } else {
        single.path = item.path;
      }
    }
    items_.clear();
    items_.push_back(std::move(single));
    items_.insert(items_.end(), pictures.begin(), pictures.end());
    return true;
  }

  // NAME.ips and the rest beside a ROM named on its own, where it was given none. Only these
  // names are looked at, never the folder's list, so that a run of many ROMs named one by one
  // costs a few lookups each. The files named in the run are taken as named, and not noticed.
  void noticeBeside() {
    std::set<std::string> named;
    for (const Item& item : items_) {
      if (!item.fromFolder) {
        named.insert(item.path);
      }
    }
    if (named.empty()) {
      return;
    }
    for (PlannedRom& rom : plan_.roms) {
      if (named.count(rom.path) == 0) {
        continue;  // a folder's ROM, which took what is beside it
      }
      const std::string start =
          rom.path.substr(0, nameStart(rom.path, separator_)) + stemOf(rom.path, separator_);
      const auto there = [&](const std::string& path) {
        return named.count(path) == 0 && tree_.typeOf(path) == EntryType::regular;
      };
      if (rom.patches.empty()) {
        for (const std::string_view extension : kPatchExtensions) {
          if (std::string path = start + "." + std::string(extension); there(path)) {
            rom.unpairedPatches.push_back(std::move(path));
          }
        }
      }
      if (std::string path = start + ".png"; rom.art.empty() && there(path)) {
        rom.unpairedPicture = std::move(path);
      }
    }
  }

  using Key = std::pair<std::string, std::string>;  // the folder as given, and the stem

  Key romKey(const std::string& path) const {
    return {path.substr(0, nameStart(path, separator_)), stemOf(path, separator_)};
  }

  // STEM.ips, STEM.ips1, STEM.ips2 ... go to the ROM named STEM beside them: the first of
  // the formats that has STEM.ext, numbered on until one is missing.
  void pairByName() {
    std::map<Key, std::vector<Item*>> patches;
    for (Item& item : items_) {
      if (item.patch && item.patchName) {
        patches[{item.patchName->folder, item.patchName->stem}].push_back(&item);
      }
    }
    std::map<Key, std::string> romsOfKey;  // the first ROM of each name
    for (Item& rom : items_) {
      if (rom.patch) {
        continue;
      }
      const Key key = romKey(rom.path);
      romsOfKey.emplace(key, rom.path);
      if (!rom.patches.empty()) {
        continue;  // --patch gives a ROM its patches, and only those
      }
      const auto found = patches.find(key);
      if (found == patches.end()) {
        continue;
      }
      const auto numbered = [&found](std::size_t format, unsigned number) -> Item* {
        for (Item* patch : found->second) {
          if (patch->patchName->format == format && patch->patchName->number == number) {
            return patch;
          }
        }
        return nullptr;
      };
      for (std::size_t format = 0; format < kPatchExtensions.size(); ++format) {
        if (numbered(format, 0) == nullptr) {
          continue;
        }
        for (unsigned number = 0; numbered(format, number) != nullptr; ++number) {
          Item* patch = numbered(format, number);
          rom.patches.push_back(patch->path);
          patch->used = true;
        }
        break;
      }
    }
    for (Item& item : items_) {
      if (!item.patch || item.used) {
        continue;
      }
      if (!item.fromFolder) {
        item.patch = false;  // a patch named on its own is refused in its turn, as it says how
        continue;
      }
      const Key key{item.patchName->folder, item.patchName->stem};
      if (const auto rom = romsOfKey.find(key); rom != romsOfKey.end()) {
        plan_.skipped.push_back({Skip::Why::notInLine, item.path, rom->second, 0});
      } else {
        plan_.skipped.push_back({Skip::Why::lonePatch, item.path, {}, 0});
      }
    }
  }

  // NAME.png goes to the ROM named NAME beside it, or, among files named on the command line,
  // to the one ROM there is; by the ROM's path. A ROM takes one picture, its own name's first;
  // any other is passed over with a note, as is a picture with no ROM. Pictures named with no
  // ROM at all are taken as the files they are, and refused in their turn by their content.
  std::map<std::string, std::string> pairPictures() {
    std::map<std::string, std::string> pictures;
    std::map<Key, std::string> roms;
    std::vector<const Item*> given;
    for (const Item& item : items_) {
      if (!item.patch && !item.picture) {
        roms.emplace(romKey(item.path), item.path);
        if (!item.fromFolder) {
          given.push_back(&item);
        }
      }
    }
    const auto give = [&](const std::string& rom, Item& picture) {
      if (!pictures.emplace(rom, picture.path).second) {
        plan_.skipped.push_back({Skip::Why::otherPicture, picture.path, rom, 0});
      }
    };
    std::vector<Item*> unnamed;
    for (Item& item : items_) {
      if (!item.picture) {
        continue;
      }
      if (const auto rom = roms.find(romKey(item.path)); rom != roms.end()) {
        give(rom->second, item);
      } else if (!item.fromFolder && given.size() == 1) {
        unnamed.push_back(&item);
      } else if (item.fromFolder || !roms.empty()) {
        plan_.skipped.push_back({Skip::Why::lonePicture, item.path, {}, 0});
      } else {
        item.picture = false;
      }
    }
    for (Item* item : unnamed) {
      give(given.front()->path, *item);
    }
    return pictures;
  }

  void nameOutputs() {
    // An input is known by its identity, and by its path where it has none yet.
    std::set<FileTree::FileId> inputs = others_;
    std::set<std::string> inputPaths;
    const auto add = [&](const std::string& path) {
      inputPaths.insert(path);
      if (const std::optional<FileTree::FileId> id = tree_.idOf(path)) {
        inputs.insert(*id);
      }
    };
    for (const PlannedRom& rom : plan_.roms) {
      add(rom.path);
      for (const std::string& patch : rom.patches) {
        add(patch);
      }
      // A picture is read as the ROM is, whichever of them the disc ends up showing.
      if (!rom.art.empty()) {
        add(rom.art);
      }
      if (options_.picturesOf) {
        for (const std::string& picture : options_.picturesOf(rom)) {
          add(picture);
        }
      }
    }
    // Names are told apart as Windows and macOS tell them, so a run gives the same names on
    // every system.
    std::set<std::string> taken;
    const std::string ending = options_.swiss ? "" : options_.disc ? ".iso" : ".dol";
    const auto isInput = [&](const std::string& path) {
      if (inputPaths.count(path) != 0) {
        return true;
      }
      const std::optional<FileTree::FileId> id = tree_.idOf(path);
      return id && inputs.count(*id) != 0;
    };
    for (PlannedRom& rom : plan_.roms) {
      const std::string stem =
          stemOf(rom.patches.empty() ? rom.path : rom.patches.back(), separator_);
      for (std::size_t n = 1;; ++n) {
        const std::string name = outputFileName(stem, ending, n);
        const std::string path = join(*options_.outputDir, name, separator_);
        if (taken.count(lower(name)) != 0 || isInput(path)) {
          continue;
        }
        if (options_.swiss) {
          // A folder already there is the ROM's own from an earlier run, whose two files are
          // replaced, as -d replaces a DOL; a file in the way is passed over, never removed, and
          // so is a link, even to a folder: what it leads to is no folder this run may fill.
          const std::string dol = join(path, kSwissDol, separator_);
          const std::string banner = join(path, kSwissBanner, separator_);
          const EntryType there = tree_.typeOf(path);
          if ((there != EntryType::missing && there != EntryType::folder) || tree_.isLink(path) ||
              isInput(dol) || isInput(banner)) {
            continue;
          }
          rom.folder = path;
          rom.banner = banner;
          rom.output = dol;
        } else {
          rom.output = path;
        }
        taken.insert(lower(name));
        break;
      }
    }
  }

  const BatchOptions& options_;
  FileTree& tree_;
  char separator_;
  std::set<FileTree::FileId> others_;
  std::vector<Item> items_;
  BatchPlan plan_;
};

}  // namespace

bool hasRomExtension(std::string_view name) {
  const std::string_view extension = extensionOf(name);
  if (oneOf(extension, kRomExtensions) || oneOf(extension, kArchiveExtensions)) {
    return true;
  }
  return oneOf(extension, kRefusedPackings) &&
         oneOf(extensionOf(name.substr(0, name.size() - extension.size() - 1)), kRomExtensions);
}

std::string stemOf(std::string_view path, char separator) {
  std::string_view name = path.substr(nameStart(path, separator));
  const std::string_view extension = extensionOf(name);
  if (extension.empty()) {
    return std::string(name);
  }
  name.remove_suffix(extension.size() + 1);
  // Game.md.gz: the archive's extension, then the ROM's.
  if (oneOf(extension, kArchiveExtensions)) {
    if (const std::string_view inner = extensionOf(name);
        !inner.empty() && oneOf(inner, kRomExtensions)) {
      name.remove_suffix(inner.size() + 1);
    }
  }
  return std::string(name);
}

std::string outputFileName(std::string_view stem, std::string_view ending, std::size_t n) {
  const std::string suffix = n > 1 ? " (" + std::to_string(n) + ")" : std::string();
  std::string kept(stem.empty() ? std::string_view("kovrel") : stem);
  // A device's name gets a byte more once made safe (CON_), so the cut is made again, a byte
  // shorter, until the name made safe fits.
  for (std::size_t room = kMaxNameBytes - suffix.size() - ending.size();; --room) {
    if (kept.size() > room) {
      std::size_t cut = room;
      while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) {
        --cut;  // never inside a character
      }
      kept.resize(cut);
    }
    std::string name = platform::windowsSafeName(kept + suffix + std::string(ending));
    if (name.size() <= kMaxNameBytes || kept.empty()) {
      return name;
    }
  }
}

BatchPlan planBatch(const std::vector<GivenRom>& given, const BatchOptions& options, FileTree& tree,
                    const std::vector<std::string>& otherInputs) {
  return Planner(options, tree).plan(given, otherInputs);
}

}  // namespace kovrel
