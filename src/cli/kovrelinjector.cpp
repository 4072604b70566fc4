// kovrelinjector: builds a GameCube DOL of the Kovrel Mega Drive emulator with one ROM
// built in, from the template package kovrel.bin in the current directory.
//
// The command-line driver: it alone talks to the user and chooses the exit status; the
// core it calls (inject and the file policy) only returns results.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/commandline.h"
#include "cli/filetree.h"
#include "image/datafile.h"
#include "image/discimage.h"
#include "image/injection.h"
#include "image/pngreader.h"
#include "rom/archive/zlibcodec.h"
#include "rom/rominput.h"
#include "run/artfinder.h"
#include "run/batchplan.h"
#include "run/messages.h"
#include "system/console.h"
#include "system/fileio.h"
#include "system/platform.h"

namespace {

using kovrel::Console;
using kovrel::DataFile;
using kovrel::NameStatus;
using kovrel::Refusal;
using kovrel::messages::reason;

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

// A file the run reads, opened only in its turn and closed after it, so that a run of any
// number of ROMs needs a few handles. A device is refused on its name alone, never opened: a
// serial port or the console could hang, and reading the null device would make an empty
// file of it.
struct Input {
  std::string path;
  kovrel::InputFile file;
  bool device = false;
  int error = 0;

  explicit Input(std::string name) : path(std::move(name)) {}
  // `listed`: found in a folder as a regular file, and taken only while it still is one.
  void open(bool listed) {
    device = kovrel::platform::isDeviceName(path.c_str());
    if (!device) {
      error = listed ? file.openRegular(path.c_str()) : file.open(path.c_str());
    }
  }
};

// Why an input could not be had, or an empty line.
std::string openLine(const Input& input, const char* what) {
  if (input.error == kovrel::InputFile::kNotRegular) {
    return kovrel::messages::notRegularLine(what, input.path);
  }
  return input.device || input.error != 0
             ? kovrel::messages::openLine(what, input.path, input.device, input.error)
             : std::string();
}

// What every DOL of a run shares: the data file, the inputs no output may reach, and the
// outputs made so far.
struct Run {
  kovrel::messages::DataFilePlace dataFile;
  kovrel::InputFile datafileStream;
  std::unique_ptr<DataFile> datafile;
  kovrel::Region region = kovrel::Region::usa;
  bool regionGiven = false;           // and not yet said to have no effect on a DOL
  std::optional<std::string> banner;  // --banner's picture, for the run's one ROM
  bool bannerUnsaid = false;          // --banner given, not yet said to have no effect on a DOL
  std::optional<std::string> artDir;
  bool artUnsaid = false;  // the same of --art
  std::string artKind;
  bool fixChecksum = false;
  std::vector<kovrel::platform::FileInfo> inputs;
  std::vector<kovrel::platform::FileInfo> made;
  const std::set<std::string>* listed = nullptr;  // the plan's files found in folders
  const std::vector<kovrel::PlannedRom>* roms = nullptr;
  bool outputDir = false;
  // The output folder, where this run made it: what a signal removes once no ROM's own folder
  // is being filled.
  std::optional<std::string> madeFolder;
  std::string madeLine;  // the success line of the output just made, until it is said
  std::string outname;   // the name of the output being made, once it is known
};

// A ROM's picture for its disc's banner: where it is, and whether it was found (beside the ROM
// in a folder, or by --art) rather than named, which it is read only as a regular file.
struct PictureFile {
  std::string path;  // empty where there is none
  bool found = false;
};

// The first picture --art's folder has for the ROM, or an empty path.
std::string artFor(const std::string& rompath, const std::string& artDir,
                   const std::string& artKind) {
  for (const std::string& path :
       kovrel::artCandidates(artDir, artKind, rompath, kovrel::platform::kPathSeparator)) {
    if (kovrel::platform::entryType(path.c_str()) != kovrel::EntryType::missing) {
      return path;
    }
    // A name there that can not be followed (a loop of links, a folder closed to us) is the
    // picture all the same, so that the banner's line says why it is not drawn. Opened without
    // waiting, as a found picture always is.
    kovrel::InputFile probe;
    if (const int error = probe.openRegular(path.c_str()); error != ENOENT && error != ENOTDIR) {
      return path;
    }
  }
  return {};
}

// --banner's picture, else NAME.png beside the ROM, else the first --art has for it.
PictureFile pictureFor(const kovrel::PlannedRom& planned, const Run& run) {
  if (run.banner) {
    return {*run.banner, false};
  }
  if (!planned.art.empty() || !run.artDir) {
    return {planned.art, run.listed->count(planned.art) != 0};
  }
  std::string found = artFor(planned.path, *run.artDir, run.artKind);
  return {found, !found.empty()};
}

// The identities of every file the run reads, pictures included, taken before any output is
// made.
std::vector<kovrel::platform::FileInfo> inputIdentities(const Run& run) {
  std::vector<kovrel::platform::FileInfo> inputs(1);
  if (run.datafileStream.describe(inputs.front()) != 0) {
    inputs.clear();
  }
  const auto add = [&inputs](const std::string& path) {
    kovrel::platform::FileInfo info;
    if (!path.empty() && !kovrel::platform::isDeviceName(path.c_str()) &&
        kovrel::platform::identify(path.c_str(), info) == 0) {
      inputs.push_back(info);
    }
  };
  for (const kovrel::PlannedRom& rom : *run.roms) {
    add(rom.path);
    for (const std::string& patch : rom.patches) {
      add(patch);
    }
    add(pictureFor(rom, run).path);
  }
  return inputs;
}

// A file the run reads, with the word its lines name it by.
struct NamedInput {
  const char* what;  // "ROM", "patch", "picture" or "data"
  std::string path;
};

// The files a run of `roms` reads by name: the data file, --banner's picture, and each ROM with
// its patches and its picture, beside it or found by --art (`artDir`). Only names: nothing is
// opened.
std::vector<NamedInput> namedInputs(const std::string& dataFile,
                                    const std::vector<kovrel::PlannedRom>& roms,
                                    const std::optional<std::string>& banner,
                                    const std::optional<std::string>& artDir,
                                    const std::string& artKind) {
  std::vector<NamedInput> inputs = {{"data", dataFile}};
  if (banner) {
    inputs.push_back({"picture", *banner});
  }
  for (const kovrel::PlannedRom& rom : roms) {
    inputs.push_back({"ROM", rom.path});
    for (const std::string& patch : rom.patches) {
      inputs.push_back({"patch", patch});
    }
    if (banner) {
      continue;
    }
    if (std::string art = rom.art.empty() && artDir ? artFor(rom.path, *artDir, artKind) : rom.art;
        !art.empty()) {
      inputs.push_back({"picture", std::move(art)});
    }
  }
  return inputs;
}

// The first of `inputs` that is the file descriptor `fd` is open on, told by their identities
// (a FIFO, a pipe reached by /dev/stdin, a file by any name); with `regularOnly`, only where that
// is a regular file. nullptr where none is.
const NamedInput* inputOn(int fd, bool regularOnly, const std::vector<NamedInput>& inputs) {
  kovrel::platform::FileInfo stream;
  if (kovrel::platform::describe(fd, stream) != 0 || (regularOnly && !stream.regular)) {
    return nullptr;
  }
  for (const NamedInput& input : inputs) {
    kovrel::platform::FileInfo info;
    if (!kovrel::platform::isDeviceName(input.path.c_str()) &&
        kovrel::platform::identify(input.path.c_str(), info) == 0 &&
        kovrel::sameFile(stream, info)) {
      return &input;
    }
  }
  return nullptr;
}

// A run whose standard output or standard error is one of its input files (`>> game.md`) is
// refused, as cat refuses it, before its first line: even the banner would change the input
// before it is read. The line goes on the stream that is no input, and nowhere when both are.
bool refuseStreamsIntoInputs(Console& console, const std::vector<std::string>& args,
                             const kovrel::CommandLine& line, const std::string& dataFile,
                             const kovrel::BatchPlan& plan) {
  std::vector<NamedInput> inputs =
      namedInputs(dataFile, plan.roms, line.banner, line.artDir, line.artKind);
  for (const kovrel::GivenRom& given : line.roms) {
    inputs.push_back({"ROM", given.path});
    for (const std::string& patch : given.patches) {
      inputs.push_back({"patch", patch});
    }
  }
  // Words that do not parse were not planned, and the files they name may come after the word
  // that stopped the parse: any word may be one, and the run fails either way.
  if (!line.problem.empty()) {
    for (std::size_t i = 1; i < args.size(); ++i) {
      inputs.push_back({"ROM", args[i]});
    }
  }
  const NamedInput* output = inputOn(Console::kOutput, true, inputs);
  const NamedInput* error = inputOn(Console::kError, true, inputs);
  if (error == nullptr && output != nullptr) {
    console.warn(kovrel::messages::streamIsInputLine("Standard output", output->path));
  } else if (output == nullptr && error != nullptr) {
    console.say(kovrel::messages::streamIsInputLine("Standard error", error->path));
  }
  return output != nullptr || error != nullptr;
}

// An output named before the first line may be the file standard output or standard error is
// open on (-o /dev/stdout, or -o out.dol >>out.dol): the image goes there whole, and the lines
// meant for that stream go to the other from the first on. Where it is both streams' file, every
// line would go into it: the run is refused with one line, which lands there, before anything of
// an image is written. True when refused.
bool keepLinesOffOutputs(Console& console, const kovrel::CommandLine& line,
                         const kovrel::BatchPlan& plan) {
  std::vector<std::string> names;
  if (line.output) {
    names.push_back(*line.output);
  }
  for (const kovrel::PlannedRom& rom : plan.roms) {
    for (const std::string* name : {&rom.output, &rom.banner}) {
      if (!name->empty()) {
        names.push_back(*name);
      }
    }
  }
  for (const std::string& name : names) {
    kovrel::platform::FileInfo info;
    // A name not there yet is no stream's; the output's own checks refuse what else it may be.
    if (kovrel::platform::isDeviceName(name.c_str()) ||
        kovrel::platform::identify(name.c_str(), info) != 0) {
      continue;
    }
    const kovrel::StandardStreams on = kovrel::streamsOn(info);
    if (on.output && on.error) {
      console.say(kovrel::messages::outputTakesBothStreamsLine(name));
      return true;
    }
    // Only one stream's lines can move; a second output on a stream is refused as it is made.
    if ((on.output || on.error) && console.writesTo(Console::kOutput) &&
        console.writesTo(Console::kError)) {
      console.sendToTheOther(on.output ? Console::kOutput : Console::kError);
    }
  }
  return false;
}

// Standard input is where the names are asked for, so it can be no input of a run that asks:
// the ROM's bytes would be read as the name, and what the name took would be missing from the
// ROM. The line that refuses such a run, or an empty one.
std::string promptInputLine(const Run& run) {
  if (std::none_of(run.roms->begin(), run.roms->end(),
                   [](const kovrel::PlannedRom& rom) { return rom.output.empty(); })) {
    return {};
  }
  const std::vector<NamedInput> inputs =
      namedInputs(run.dataFile.path, *run.roms, run.banner, run.artDir, run.artKind);
  const NamedInput* input = inputOn(0, false, inputs);
  return input == nullptr ? std::string()
                          : kovrel::messages::inputIsPromptLine(input->what, input->path);
}

// A line on the stream it belongs to.
void say(Console& console, const kovrel::messages::Line& line) {
  if (line.warning) {
    console.warn(line.text);
  } else {
    console.say(line.text);
  }
}

// A picture's bytes, up to what the PNG reader takes: a regular file's by its size, any other
// (a pipe) read to its end. 0, an errno, or messages::kNotRegularFile for a found picture that is
// not a regular file.
int readPicture(const PictureFile& picture, std::vector<unsigned char>& bytes) {
  constexpr std::uint64_t kLimit = kovrel::PngReader::kMaxFileSize;
  kovrel::InputFile file;
  const int opened =
      picture.found ? file.openRegular(picture.path.c_str()) : file.open(picture.path.c_str());
  if (opened != 0) {
    return opened == kovrel::InputFile::kNotRegular ? kovrel::messages::kNotRegularFile : opened;
  }
  const std::optional<std::uint64_t> size = file.size();
  if (size && *size > kLimit) {
    return EFBIG;
  }
  // A byte past the limit tells a pipe too long; a regular file is held in its size at once.
  const auto most = static_cast<std::size_t>(size ? *size : kLimit + 1);
  if (size) {
    bytes.reserve(most);
  }
  const kovrel::ReadResult read = kovrel::readWithin(file, bytes, most);
  if (read.failed()) {
    return read.error != 0 ? read.error : EIO;
  }
  const std::size_t got = read.size;
  if (size && got != *size) {
    return EIO;
  }
  return got > kLimit ? EFBIG : 0;
}

// The disc's banner with the ROM's picture, where it has one that can be drawn; a picture
// that can not leaves the banner the name's alone. Done before the output is created, so that a
// picture this machine can not hold leaves nothing behind; its line (empty without a picture) is
// returned, to be said with the ROM's notes once the disc is made.
std::string drawBanner(kovrel::DiscImage::Identity& disc, const kovrel::PlannedRom& planned,
                       const Run& run) {
  const PictureFile picture = pictureFor(planned, run);
  if (picture.path.empty()) {
    return {};
  }
  std::vector<unsigned char> bytes;
  int error = 0;
  try {
    error = readPicture(picture, bytes);
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  if (error != 0) {
    bytes = {};
  }
  kovrel::ZlibCodec codec;
  return kovrel::drawPicture(codec, picture.path, bytes, error, disc);
}

// Why an output could not be created, for a create that failed.
std::string createdLine(const kovrel::CreateResult& created, const std::string& outname) {
  switch (created.refusal) {
    case Refusal::input:
      return kovrel::messages::outputIsInputLine(outname);
    case Refusal::device:
      return kovrel::messages::outputIsDeviceLine(outname);
    case Refusal::earlier:
      return kovrel::messages::madeEarlierLine(outname);
    case Refusal::standardInput:
      return kovrel::messages::outputIsStandardInputLine(outname);
    case Refusal::messages:
      return kovrel::messages::outputHasMessagesLine(outname);
    case Refusal::none:
      break;
  }
  return kovrel::messages::outputNotCreatedLine(outname, created.error);
}

// The folder the outputs go to: made when missing, though not its parents (`made` says so). An
// empty line when it is there, else the line that says why not.
std::string makeOutputFolder(const std::string& folder, bool disc, bool& made) {
  {
    // A signal ending the run takes the folder with it where nothing was put in it.
    const kovrel::platform::SignalsHeld held;
    made = kovrel::platform::createFolder(folder.c_str()) == 0;
    if (made) {
      kovrel::platform::removeFolderOnSignal(folder.c_str());
      return {};
    }
  }
  const int error = errno;
  const kovrel::EntryType there = kovrel::platform::entryType(folder.c_str());
  if (there == kovrel::EntryType::folder) {
    return {};
  }
  return kovrel::messages::outputFolderLine(
      folder, error == EEXIST || there != kovrel::EntryType::missing, error, disc);
}

// A ROM's own folder for Swiss, made where it is missing, and removed again where the ROM
// leaves it empty: a DOL that fails leaves no folder behind. While it is filled, a signal that
// ends the run removes it, as it removes the run's own output folder otherwise.
class RomFolder {
 public:
  RomFolder(std::string path, const Run& run) : path_(std::move(path)), run_(run) {}
  RomFolder(const RomFolder&) = delete;
  RomFolder& operator=(const RomFolder&) = delete;
  ~RomFolder() {
    if (!made_) {
      return;
    }
    const kovrel::platform::SignalsHeld held;
    kovrel::platform::FileInfo now;
    if (!kept_ && kovrel::platform::identify(path_.c_str(), now) == 0 && now.directory &&
        kovrel::sameFile(now, made_info_)) {
      static_cast<void>(kovrel::platform::removeEmptyFolder(path_.c_str()));
    }
    // The shorter name fits where the ROM's folder's was kept, so this takes no memory.
    kovrel::platform::removeFolderOnSignal(run_.madeFolder ? run_.madeFolder->c_str() : nullptr);
  }

  // An empty line when the folder is there, else the line that says why not.
  std::string make() {
    bool made = false;
    std::string line = makeOutputFolder(path_, false, made);
    made_ = made && kovrel::platform::identify(path_.c_str(), made_info_) == 0;
    if (made && !made_) {
      // Not known for the one made: never removed, on a signal either.
      kovrel::platform::removeFolderOnSignal(run_.madeFolder ? run_.madeFolder->c_str() : nullptr);
    }
    return line;
  }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  const Run& run_;
  bool made_ = false;
  bool kept_ = false;
  kovrel::platform::FileInfo made_info_;
};

// One ROM's DOL, from the ROM given to the result line; true when it was created. Its name is
// the plan's, or else asked for. `ended` is set when standard input ran out before a name,
// which ends the run. With `rewind`, the data file is set back to its start first, as every
// DOL after the first needs.
bool makeDol(Console& console, const kovrel::PlannedRom& planned, Run& run, bool rewind,
             bool moreToCome, bool& ended) {
  const std::string& rompath = planned.path;
  const auto listed = [&run](const std::string& path) { return run.listed->count(path) != 0; };
  Input romInput(rompath);
  romInput.open(listed(rompath));
  if (const std::string line = openLine(romInput, "ROM"); !line.empty()) {
    console.say(line);
    return false;
  }
  std::vector<std::unique_ptr<Input>> patches;
  for (const std::string& path : planned.patches) {
    patches.push_back(std::make_unique<Input>(path));
    patches.back()->open(listed(path));
    if (const std::string line = openLine(*patches.back(), "patch"); !line.empty()) {
      console.say(line);
      return false;
    }
  }
  kovrel::ZlibCodec codec;
  kovrel::RomInput rom(romInput.file, codec);
  rom.setFileName(rompath);
  rom.setFixChecksum(run.fixChecksum);
  for (const std::unique_ptr<Input>& patch : patches) {
    rom.addPatch(patch->file, patch->path);
  }
  if (const kovrel::RomInput::Refusal refusal = rom.open(); !refusal.none()) {
    console.say(kovrel::messages::romRefusalLine(rom, refusal, rompath));
    return false;
  }
  // Before the name is asked for, so that the patches can still be given.
  for (const std::string& patch : planned.unpairedPatches) {
    console.warn(kovrel::messages::unpairedPatchNote(patch, rompath));
  }

  std::string outname = planned.output;
  if (outname.empty()) {
    console.say(kovrel::messages::promptLine());
    // With more ROMs to come, each name is the first word of its own line.
    std::string unused;
    if (const NameStatus status = kovrel::readName(outname, moreToCome, &unused);
        status != NameStatus::ok) {
      console.say(kovrel::messages::nameLine(status));
      ended = status == NameStatus::missing;
      return false;
    }
    if (!unused.empty()) {
      console.warn(kovrel::messages::cutNameLine(outname, unused));
    }
  }
  run.outname = outname;

  if (rewind) {
    if (const int error = run.datafileStream.seekTo(0); error != 0) {
      console.say(kovrel::messages::failureLine(
          kovrel::Failure{kovrel::Stage::header, {kovrel::Status::readError, error}}, rompath,
          outname));
      return false;
    }
    run.datafile = std::make_unique<DataFile>(run.datafileStream);
  }
  // A disc image is named before any of the ROM is read: from its header and its first bytes.
  // A DOL for Swiss takes the banner such a disc would carry.
  const bool swiss = !planned.banner.empty();
  const std::string stem = kovrel::stemOf(rompath, kovrel::platform::kPathSeparator);
  std::optional<kovrel::DiscImage::Identity> disc =
      swiss ? kovrel::DiscImage::identify(rom, stem, run.region)
            : kovrel::DiscImage::forOutput(outname, rom, stem, run.region);
  std::vector<std::string> notes;
  if (disc) {
    if (std::string pictureLine = drawBanner(*disc, planned, run); !pictureLine.empty()) {
      notes.push_back(std::move(pictureLine));
    } else if (!planned.unpairedPicture.empty()) {
      notes.push_back(kovrel::messages::unpairedPictureNote(planned.unpairedPicture, rompath));
    }
  }

  // A name the plan gave is written whole or not at all; a name typed at the prompt is the file
  // of that name, as it always was.
  const kovrel::Placement placement = planned.output.empty() ? kovrel::Placement::inPlace
                                      : run.outputDir        ? kovrel::Placement::replacingInFolder
                                                             : kovrel::Placement::replacing;
  // A typed name may be where the lines have gone since the first; a name the plan gave has had
  // them sent to the other stream (see keepLinesOffOutputs).
  const kovrel::StandardStreams lines{false, console.writesTo(Console::kOutput),
                                      console.writesTo(Console::kError)};
  const auto create = [&](kovrel::OutputFile& file, const std::string& name) {
    kovrel::CreateResult created =
        file.create(name.c_str(), run.inputs, run.made, placement, lines);
    if (created.refusal == Refusal::input) {
      // An input deleted since the run began leaves its identity to the next new file: the
      // identities are taken again, of what is there now and of what this DOL holds open.
      run.inputs = inputIdentities(run);
      const auto held = [&run](const kovrel::InputFile& input) {
        kovrel::platform::FileInfo info;
        if (input.describe(info) == 0) {
          run.inputs.push_back(info);
        }
      };
      held(romInput.file);
      for (const std::unique_ptr<Input>& patch : patches) {
        held(patch->file);
      }
      created = file.create(name.c_str(), run.inputs, run.made, placement, lines);
    }
    return created;
  };
  RomFolder folder(planned.folder, run);
  if (swiss) {
    if (const std::string problem = folder.make(); !problem.empty()) {
      console.say(problem);
      return false;
    }
  }
  kovrel::OutputFile outfile;
  if (const kovrel::CreateResult created = create(outfile, outname); !created.ok()) {
    console.say(createdLine(created, outname));
    return false;
  }

  if (!disc && run.regionGiven) {
    console.warn(kovrel::messages::regionNotAppliedLine());
    run.regionGiven = false;  // once a run is enough
  }
  if (!disc && run.bannerUnsaid) {
    console.warn(kovrel::messages::bannerNotAppliedLine());
    run.bannerUnsaid = false;
  }
  if (!disc && run.artUnsaid) {
    console.warn(kovrel::messages::artNotAppliedLine());
    run.artUnsaid = false;
  }
  kovrel::Injection done =
      kovrel::inject(*run.datafile, rom, outfile, disc && !swiss ? &*disc : nullptr);
  romInput.file.close();
  // Where the output that failed is not the DOL (the banner beside it), and the line that says
  // so, where it is no failure of a write.
  std::string failedName = outname;
  std::string bannerRefused;
  // A close can be the first to report that the data did not reach the disk.
  if (done.failure) {
    outfile.discard();
  } else if (!swiss) {
    // Held before the output is there, so that a DOL made is said made whatever memory is left.
    if (run.made.size() == run.made.capacity()) {
      run.made.reserve(2 * run.made.size() + 1);
    }
    run.madeLine = kovrel::messages::successLine(outname);
    if (const int error = outfile.commit(); error != 0) {
      done.failure = kovrel::Failure{kovrel::Stage::chunk2, {kovrel::Status::writeError, error}};
      run.madeLine.clear();
    }
  } else {
    if (run.made.size() + 1 >= run.made.capacity()) {
      run.made.reserve(2 * run.made.size() + 2);
    }
    const std::vector<unsigned char> bytes = kovrel::DiscImage::bannerFile(*disc);
    // The banner is made once the DOL is whole, and both take their names with the signals
    // held, so that one that ends the run leaves both or neither: a signal removes only the
    // file being written.
    const kovrel::platform::SignalsHeld held;
    kovrel::OutputFile bannerFile;
    const kovrel::CreateResult created = create(bannerFile, planned.banner);
    int error = 0;
    if (!created.ok()) {
      bannerRefused = createdLine(created, planned.banner);
    } else if (const kovrel::Result wrote = bannerFile.write(bytes.data(), bytes.size());
               !wrote.ok()) {
      error = wrote.error != 0 ? wrote.error : EIO;
    }
    if (!created.ok() || error != 0) {
      failedName = planned.banner;
    } else {
      run.madeLine = kovrel::messages::swissSuccessLine(outname, planned.banner);
      if ((error = outfile.commit()) == 0) {
        if ((error = bannerFile.commit()) != 0) {
          // Where the banner can not take its name, the DOL gives its up.
          static_cast<void>(kovrel::platform::removeFile(outname.c_str()));
          failedName = planned.banner;
        }
      }
    }
    if (!created.ok() || error != 0) {
      outfile.discard();
      bannerFile.discard();
      done.failure = kovrel::Failure{kovrel::Stage::chunk2,
                                     {kovrel::Status::writeError, error != 0 ? error : EIO}};
      run.madeLine.clear();
    } else {
      run.made.push_back(bannerFile.file());
      folder.keep();
    }
  }
  // A DOL that failed is no loss: the next ROM may take its name.
  if (!done.failure) {
    run.made.push_back(outfile.file());
  }
  // The picture's line first, as the banner was drawn before the ROM was read.
  for (std::string& note : kovrel::messages::romNotes(rom, rompath)) {
    notes.push_back(std::move(note));
  }
  std::vector<kovrel::messages::Line> said =
      kovrel::messages::outcome(done, rompath, failedName, notes);
  if (!bannerRefused.empty()) {
    said.back().text = bannerRefused;
  } else if (swiss && !done.failure) {
    said.back().text = run.madeLine;
  }
  for (const kovrel::messages::Line& line : said) {
    say(console, line);
  }
  run.madeLine.clear();
  return !done.failure;
}

// The output folder, where this run made it and it is still the one made: removed when the run
// left it empty, which the system alone can tell (it removes no folder with anything in it).
// Whether it was removed.
bool removeIfLeftEmpty(const std::string& folder,
                       const std::optional<kovrel::platform::FileInfo>& made) {
  kovrel::platform::FileInfo now;
  return made && kovrel::platform::identify(folder.c_str(), now) == 0 && now.directory &&
         kovrel::sameFile(now, *made) && kovrel::platform::removeEmptyFolder(folder.c_str()) == 0;
}

// The file the environment names, if any. A value of white space alone is none, as an empty
// one is: cmd's `set KOVREL_BIN= && ...` leaves a space behind.
std::optional<std::string> dataFileFromEnvironment() {
  std::optional<std::string> named =
      kovrel::platform::environment(kovrel::messages::kDataFileVariable);
  constexpr char kQuote = 0x22;  // a double quote, which cmd's set keeps around a value
  if (named && !kovrel::platform::kQuotesInNames && named->size() >= 2 &&
      named->front() == kQuote && named->back() == kQuote) {
    *named = named->substr(1, named->size() - 2);
  }
  if (!named || named->find_first_not_of(" \t") == std::string::npos) {
    return std::nullopt;
  }
  return named;
}

// --kovrel's file, else the environment's, else kovrel.bin in the current folder.
kovrel::messages::DataFilePlace dataFilePlace(const kovrel::CommandLine& line) {
  kovrel::messages::DataFilePlace place;
  using Named = kovrel::messages::DataFilePlace::Named;
  if (line.dataFile) {
    place.named = Named::byOption;
    place.path = *line.dataFile;
  } else if (std::optional<std::string> named = dataFileFromEnvironment()) {
    place.named = Named::byEnvironment;
    place.path = std::move(*named);
  }
  place.relative = kovrel::platform::isRelative(place.path.c_str());
  return place;
}

int run(Console& console, const std::vector<std::string>& args) {
  const kovrel::CommandLine line = kovrel::parseCommandLine(args);
  switch (line.request) {
    case kovrel::CommandLine::Request::help:
      for (const std::string& text : kovrel::messages::usage(kovrel::platform::kDocumentation)) {
        console.say(text);
      }
      return kSuccess;
    case kovrel::CommandLine::Request::version:
      for (const std::string& text : kovrel::messages::version()) {
        console.say(text);
      }
      return kSuccess;
    case kovrel::CommandLine::Request::run:
      break;
  }
  const kovrel::messages::DataFilePlace dataFile = dataFilePlace(line);
  // Planned before the first line, so that no line goes into a file found in a folder; words
  // that do not parse are refused before anything is opened.
  kovrel::SystemFileTree tree;
  kovrel::BatchPlan plan;
  bool planned = true;  // false where the machine had not the memory to plan
  if (line.problem.empty()) {
    kovrel::BatchOptions options;
    options.recursive = line.recursive;
    options.outputDir = line.outputDir;
    options.disc = line.disc;
    options.swiss = line.swiss;
    options.banner = line.banner.has_value();
    options.dataFileElsewhere = dataFile.named != kovrel::messages::DataFilePlace::Named::byDefault;
    // The pictures are inputs as the ROMs are: the names -d gives step past them all.
    options.picturesOf = [&line](const kovrel::PlannedRom& rom) {
      std::vector<std::string> pictures;
      if (line.banner) {
        pictures.push_back(*line.banner);
      }
      if (std::string art = line.artDir ? artFor(rom.path, *line.artDir, line.artKind) : "";
          !art.empty()) {
        pictures.push_back(std::move(art));
      }
      return pictures;
    };
    try {
      plan = kovrel::planBatch(line.roms, options, tree, {dataFile.path});
    } catch (const std::bad_alloc&) {
      plan = {};
      planned = false;
    }
  }
  if (refuseStreamsIntoInputs(console, args, line, dataFile.path, plan) ||
      keepLinesOffOutputs(console, line, plan)) {
    return kFailure;
  }
  console.say(kovrel::messages::bannerLine());
  // Words that do not make a run, said as GNU tools say theirs.
  const auto usageError = [&console](const std::string& problem) {
    console.warn(problem);
    console.warn(kovrel::messages::tryHelpLine());
    return kFailure;
  };
  if (!line.problem.empty()) {
    return usageError(line.problem);
  }
  if (line.roms.empty()) {
    console.say(kovrel::messages::noArgumentsLine());
    console.warn(kovrel::messages::tryHelpLine());
    return kFailure;
  }
  if (line.output && line.outputDir) {
    return usageError(kovrel::messages::outputWithOutputDirLine());
  }
  if (line.disc && line.output) {
    return usageError(kovrel::messages::discWithOutputLine());
  }
  if (line.disc && !line.outputDir) {
    return usageError(kovrel::messages::discWithoutOutputDirLine());
  }
  if (line.swiss && line.output) {
    return usageError(kovrel::messages::swissWithOutputLine());
  }
  if (line.swiss && line.disc) {
    return usageError(kovrel::messages::swissWithDiscLine());
  }
  if (line.swiss && !line.outputDir) {
    return usageError(kovrel::messages::swissWithoutOutputDirLine());
  }
  if (!line.artKind.empty() && !line.artDir) {
    return usageError(kovrel::messages::artKindWithoutArtLine());
  }
  if (line.artDir) {
    const kovrel::EntryType art = kovrel::platform::entryType(line.artDir->c_str());
    if (art != kovrel::EntryType::folder && art != kovrel::EntryType::linkToFolder) {
      return usageError(kovrel::messages::artNotFolderLine(*line.artDir));
    }
  }
  if (!planned) {
    console.say(kovrel::messages::planNoMemoryLine());
    return kFailure;
  }
  if (!plan.problem.empty()) {
    return usageError(plan.problem);
  }
  if (line.output && plan.roms.size() > 1) {
    return usageError(kovrel::messages::outputWithSeveralLine(plan.roms.size()));
  }
  if (line.banner && plan.roms.size() > 1) {
    return usageError(kovrel::messages::bannerWithSeveralLine(plan.roms.size()));
  }
  std::vector<std::string> refused;
  for (const kovrel::Skip& skip : plan.skipped) {
    const kovrel::messages::Line said = kovrel::messages::skipLine(skip);
    say(console, said);
    if (!said.warning) {
      refused.push_back(skip.path);
    }
  }
  const kovrel::messages::SkipCount skipped = kovrel::messages::countSkipped(plan.skipped);
  const bool batch = plan.fromFolder || line.outputDir;
  if (plan.roms.empty()) {
    console.say(kovrel::messages::noRomPlannedLine(plan));
    return kFailure;
  }
  if (line.output) {
    plan.roms.front().output = *line.output;
  }

  Run run;
  run.dataFile = dataFile;
  run.region = line.region;
  run.regionGiven = line.regionGiven;
  run.banner = line.banner;
  run.bannerUnsaid = line.banner.has_value();
  run.artDir = line.artDir;
  run.artUnsaid = line.artDir.has_value();
  run.artKind = line.artKind;
  run.fixChecksum = line.fixChecksum;
  run.listed = &plan.listed;
  run.roms = &plan.roms;
  run.outputDir = line.outputDir.has_value();
  if (const std::string refusal = promptInputLine(run); !refusal.empty()) {
    console.say(refusal);
    return kFailure;
  }
  // Opened without waiting, as a folder's ROMs are: a FIFO or a device there would hold the run.
  const std::string& datafileName = run.dataFile.path;
  const int datafileError = run.datafileStream.openRegular(datafileName.c_str());
  // A socket is refused by the open itself.
  if (datafileError == kovrel::InputFile::kNotRegular || datafileError == ENXIO) {
    console.say(kovrel::messages::dataFileNotRegularLine(datafileName));
    return kFailure;
  }
  // Windows opens no folder, and says only that access is denied.
  if (datafileError == EISDIR ||
      (datafileError != 0 &&
       kovrel::platform::entryType(datafileName.c_str()) == kovrel::EntryType::folder)) {
    console.say(kovrel::messages::dataFileFolderLine(datafileName));
    return kFailure;
  }
  run.datafile = std::make_unique<DataFile>(run.datafileStream);
  if (datafileError == EMFILE || datafileError == ENFILE) {
    // Not a missing file: the system has no handle left to open it with.
    console.say(kovrel::messages::dataFileNotOpenedLine(datafileName, datafileError));
    return kFailure;
  }
  if (datafileError != 0 || !run.datafile->present()) {
    console.say(kovrel::messages::notFoundLine());
    console.warn(kovrel::messages::lookedInLine(run.dataFile, kovrel::platform::currentFolder(),
                                                datafileError));
    return kFailure;
  }
  std::optional<kovrel::platform::FileInfo> madeFolder;
  if (line.outputDir) {
    bool created = false;
    if (const std::string problem = makeOutputFolder(*line.outputDir, line.disc, created);
        !problem.empty()) {
      console.say(problem);
      return kFailure;
    }
    if (kovrel::platform::FileInfo info;
        created && kovrel::platform::identify(line.outputDir->c_str(), info) == 0) {
      madeFolder = info;
      run.madeFolder = *line.outputDir;
    }
  }
  run.inputs = inputIdentities(run);

  std::size_t made = 0;
  // How many of the outputs were to be disc images, and DOLs.
  std::size_t discs = 0;
  std::size_t dols = 0;
  const std::size_t count = plan.roms.size();
  for (std::size_t i = 0; i < count; ++i) {
    const kovrel::PlannedRom& rom = plan.roms[i];
    if (count > 1) {
      console.say(kovrel::messages::romHeading(i + 1, count, rom.path));
      // Shown while the ROM is made, until its first line takes its place.
      console.progress(kovrel::messages::progressText(i + 1, count));
    }
    bool ended = false;
    run.outname = rom.output;
    // The first DOL takes the data file as its presence check left it; the others set it back.
    bool dol = false;
    try {
      dol = makeDol(console, rom, run, i > 0, i + 1 < count, ended);
    } catch (const std::bad_alloc&) {
      // What the ROM held is let go, and an output not yet made with it: the next may fit. One
      // made is said made, with what little is left.
      dol = !run.madeLine.empty();
      console.say(
          dol ? run.madeLine
              : kovrel::messages::makeNoMemoryLine(rom.path, kovrel::namesDiscImage(rom.output)));
      run.madeLine.clear();
    }
    // A ROM refused before it had a name counts as what the run makes by default.
    ++((run.outname.empty() ? line.disc : kovrel::namesDiscImage(run.outname)) ? discs : dols);
    if (dol) {
      ++made;
    } else {
      refused.push_back(rom.path);
    }
    if (ended) {
      return kFailure;
    }
  }
  const bool folderRemoved =
      made == 0 && line.outputDir && removeIfLeftEmpty(*line.outputDir, madeFolder);
  if (batch) {
    using kovrel::messages::OutputKinds;
    const OutputKinds kinds = line.swiss   ? OutputKinds::swiss
                              : dols == 0  ? OutputKinds::discs
                              : discs == 0 ? OutputKinds::dols
                                           : OutputKinds::both;
    console.say(kovrel::messages::summaryLine(
        made, count, refused, skipped, folderRemoved ? std::nullopt : line.outputDir, kinds));
  }
  return refused.empty() ? kSuccess : kFailure;
}

}  // namespace

int main(int argc, char** argv) {
  if (!kovrel::guardStandardDescriptors()) {
    return kFailure;
  }
  namespace platform = kovrel::platform;
  const bool keepOpen = kovrel::keepWindowOpen(platform::consoleProcessCount(),
                                               platform::isConsole(0), platform::isConsole(1));
  Console console;
  int status = kFailure;
  try {
    status = run(console, platform::arguments(argc, argv));
  } catch (const std::bad_alloc&) {
    // Outside any one ROM's making (which says its own line and goes on): no run without it.
    console.say(kovrel::messages::runNoMemoryLine());
  }
  // Like any tool whose report is its output: a result nobody could read is no success.
  if (console.failed()) {
    console.warn(kovrel::messages::messagesNotWrittenLine(
        console.failedStream() == Console::kOutput ? "standard output" : "standard error",
        console.error()));
    status = kFailure;
  }
  if (keepOpen) {
    console.say(kovrel::messages::pressEnterLine());
    kovrel::waitForEnter();
  }
  return status;
}
