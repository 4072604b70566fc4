// What a run makes, decided before any of it is made: the folders given taken apart into
// their ROMs, the patches beside each ROM paired with it by name, and the names the outputs
// get when the user does not type them. Only names are looked at here, and a file's first
// bytes where its name does not say what it is; every front end plans over its own files.
#ifndef KOVRELINJECTOR_BATCHPLAN_H
#define KOVRELINJECTOR_BATCHPLAN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/folderentry.h"

namespace kovrel {

using platform::EntryType;
using platform::FolderEntry;

// The files a plan is made over: the system's, or those dropped on the page.
class FileTree {
 public:
  using FileId = std::pair<std::uint64_t, std::uint64_t>;

  FileTree() = default;
  FileTree(const FileTree&) = delete;
  FileTree& operator=(const FileTree&) = delete;
  virtual ~FileTree() = default;

  // What `path` is, following links.
  virtual EntryType typeOf(const std::string& path) = 0;
  // The entries of a folder, in any order; 0, or an errno.
  virtual int list(const std::string& folder, std::vector<FolderEntry>& entries) = 0;
  // By content: a Mega Drive ROM, plain or in an archive or a copier's layout.
  virtual bool holdsRom(const std::string& path) = 0;
  // By content: an IPS, BPS or UPS patch, plain or in an archive.
  virtual bool holdsPatch(const std::string& path) = 0;
  // Whether `path` is itself a link, wherever it leads: an output folder is never one, so that
  // nothing is written where it leads. The page's files hold none.
  virtual bool isLink(const std::string& /*path*/) { return false; }
  // What names the file whatever path reaches it, where it exists.
  virtual std::optional<FileId> idOf(const std::string& path) = 0;
  // What goes between a folder and a name; '/' is taken as one everywhere.
  virtual char separator() const = 0;
};

// A file or folder a front end was given, as the command line names one: with the patches
// given before it (--patch), in order.
struct GivenRom {
  std::string path;
  std::vector<std::string> patches;
};

struct PlannedRom {
  std::string path;
  std::vector<std::string> patches;  // in the order they apply
  std::string output;                // empty: asked for
  std::string art;                   // NAME.png beside it, for a disc's banner; or empty
  // A ROM named on the command line takes only the files named with it. What it would take in
  // a folder is noticed, to be said: NAME.ips, NAME.bps, NAME.ups (in that order) and NAME.png
  // beside it, where they are regular files it was not given.
  std::vector<std::string> unpairedPatches;
  std::string unpairedPicture;
  // For Swiss: the ROM's own folder in the output folder, holding `output` (default.dol) and
  // `banner` (opening.bnr). Empty otherwise.
  std::string folder;
  std::string banner;
};

struct BatchOptions {
  bool recursive = false;
  std::optional<std::string> outputDir;
  bool disc = false;
  // A folder NAME for each ROM, holding NAME/default.dol and NAME/opening.bnr, as Swiss lists
  // a DOL with its banner.
  bool swiss = false;
  // A picture given for the one ROM's banner (--banner's, the page's picture field), to which
  // NAME.png among the files or beside the ROM gives way.
  bool banner = false;
  // The pictures a ROM's disc may take from outside the plan (--banner's, --art's): inputs too,
  // which no output the plan names may reach.
  std::function<std::vector<std::string>(const PlannedRom&)> picturesOf;
  // The data file is one named elsewhere (--kovrel, KOVREL_BIN): a file of its usual name among
  // the ROMs is a copy of it, not it.
  bool dataFileElsewhere = false;
};

// A file of a folder that the run passes over, or a folder it could not read.
struct Skip {
  enum class Why {
    notRom,         // its name and its content say it is no ROM
    notRegular,     // a FIFO, a device, a socket: never opened
    folder,         // a folder inside a folder, without --recursive
    linkToFolder,   // never followed, so that no loop can trap the run
    lonePatch,      // a patch with no ROM of its name
    lonePicture,    // a picture (NAME.png) with no ROM of its name
    otherPicture,   // a second picture for a ROM that has one
    bannerPicture,  // NAME.png of the ROM that --banner gives its picture
    notInLine,      // a patch of a ROM's name that is not in its line of patches
    dataFile,       // the data file itself, or a file of its name, found in a folder
    dataFileCopy,   // a file of the data file's name, where the data file is named elsewhere
    unreadable,     // a folder that could not be listed: a failure of the run
  };
  Why why;
  std::string path;
  std::string rom;  // the ROM a patch was passed over for
  int error = 0;    // why a folder could not be read
};

struct BatchPlan {
  std::vector<PlannedRom> roms;
  std::vector<Skip> skipped;
  bool fromFolder = false;  // a folder was given: the run reports as a batch
  // The paths found in folders, ROMs and patches: read only while they are still regular
  // files, whatever takes their place. A file named on the command line may be a FIFO.
  std::set<std::string> listed;
  std::string problem;  // the line that refuses the run before anything is made
};

// The plan's refusals: a patch given before a folder, which holds no ROM of its own.
std::string patchBeforeFolderLine(const std::string& patch, const std::string& folder);
// And a patch given before the data file, named among the ROMs.
std::string patchBeforeDataFileLine(const std::string& patch, const std::string& datafile);

// `given` as the command line has them; `otherInputs` are the files read besides them (the
// data file), which no output may reach either.
BatchPlan planBatch(const std::vector<GivenRom>& given, const BatchOptions& options, FileTree& tree,
                    const std::vector<std::string>& otherInputs = {});

// The file name's part that names the game: `Game (USA).md.gz` gives `Game (USA)`.
std::string stemOf(std::string_view path, char separator);
// Whether a file's name says it is a ROM (or an archive of one, or a ROM packed as Game.md.xz).
bool hasRomExtension(std::string_view name);

// What Swiss looks for in a ROM's folder.
constexpr const char* kSwissDol = "default.dol";
constexpr const char* kSwissBanner = "opening.bnr";

// The name of an output made for `stem`, safe on every system and at most 255 bytes, with
// " (n)" before `ending` from 2 on.
std::string outputFileName(std::string_view stem, std::string_view ending, std::size_t n);

}  // namespace kovrel

#endif
