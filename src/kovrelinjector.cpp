// kovrelinjector: builds a GameCube DOL of the Kovrel Mega Drive emulator with one ROM
// built in, from the template package kovrel.bin in the current directory.
//
// The command-line driver: it alone talks to the user and chooses the exit status; the
// core it calls (inject and the file policy) only returns results.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "datafile.h"
#include "discimage.h"
#include "fileio.h"
#include "injection.h"
#include "messages.h"
#include "platform.h"
#include "rominput.h"
#include "zlibcodec.h"

namespace {

using kovrel::Console;
using kovrel::DataFile;
using kovrel::NameStatus;
using kovrel::Refusal;
using kovrel::messages::reason;

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

// What the first argument asks for, as GNU and Windows users spell it.
enum class Request { run, help, version };

Request request(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    return Request::run;
  }
  const std::string& first = args[1];
  if (first == "--help" || first == "-h" || (kovrel::platform::kSlashOptions && first == "/?")) {
    return Request::help;
  }
  if (first == "--version") {
    return Request::version;
  }
  return Request::run;
}

// A file the run reads, opened before any output is made so that no output can reach it. A
// device is refused on its name alone, never opened: a serial port or the console could hang,
// and reading the null device would make an empty file of it.
struct Input {
  std::string path;
  std::unique_ptr<kovrel::InputFile> file = std::make_unique<kovrel::InputFile>();
  bool device = false;
  int error = 0;

  explicit Input(std::string name) : path(std::move(name)) {}
  void open() {
    device = kovrel::platform::isDeviceName(path.c_str());
    if (!device) {
      error = file->open(path.c_str());
    }
  }
};

// One ROM of the run, with the patches to apply to it in order.
struct Job {
  Input rom;
  std::vector<Input> patches;
};

// The ROMs and their patches: each --patch (or -p) FILE goes to the ROM after it, and "--"
// makes every argument after it a ROM; --region is the run's. An empty line when they parse,
// else the line that says what is wrong.
std::string parseJobs(const std::vector<std::string>& args, std::vector<Job>& jobs,
                      kovrel::Region& region) {
  const std::string regionOption = "--region";
  std::vector<std::string> pending;
  bool options = true;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--patch" || arg == "-p")) {
      if (i + 1 == args.size()) {
        return "The option " + arg + " needs the name of a patch file.";
      }
      pending.push_back(args[++i]);
    } else if (options && arg.rfind("--patch=", 0) == 0) {
      pending.push_back(arg.substr(std::string("--patch=").size()));
    } else if (options && (arg == regionOption || arg.rfind(regionOption + "=", 0) == 0)) {
      std::string name;
      if (arg == regionOption) {
        if (i + 1 == args.size()) {
          return "The option --region needs usa, europe or japan.";
        }
        name = args[++i];
      } else {
        name = arg.substr(regionOption.size() + 1);
      }
      const std::optional<kovrel::Region> named = kovrel::regionNamed(name);
      if (!named) {
        return "The region " + name + " is none of usa, europe and japan.";
      }
      region = *named;
    } else {
      jobs.push_back(Job{Input(arg), {}});
      for (std::string& patch : pending) {
        jobs.back().patches.emplace_back(std::move(patch));
      }
      pending.clear();
    }
  }
  if (!pending.empty()) {
    return "The patch " + pending.front() +
           " is not followed by a ROM; give it before the ROM it is for.";
  }
  return {};
}

// Whether the file at `path` is a patch, by what the ROM layer makes of it as a ROM.
bool isPatchFile(const std::string& path) {
  if (kovrel::platform::isDeviceName(path.c_str())) {
    return false;
  }
  kovrel::InputFile file;
  // Only a regular file is looked at: a pipe read here could not be read again.
  if (file.open(path.c_str()) != 0 || !file.size()) {
    return false;
  }
  kovrel::ZlibCodec codec;
  return kovrel::RomInput::isPatch(file, codec);
}

// A ROM and its patch dropped together (onto the program's icon, say) give a run of one ROM
// with the patch applied: with exactly one ROM among the arguments, every patch among them
// goes to it, in the order given.
void takeDroppedPatches(std::vector<Job>& jobs) {
  if (jobs.size() < 2) {
    return;
  }
  std::vector<bool> patch(jobs.size());
  std::size_t roms = 0;
  std::size_t rom = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    patch[i] = isPatchFile(jobs[i].rom.path);
    if (!patch[i]) {
      ++roms;
      rom = i;
    }
  }
  if (roms != 1) {
    return;
  }
  std::vector<Input> patches;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    for (Input& given : jobs[i].patches) {
      patches.push_back(std::move(given));
    }
    if (patch[i]) {
      patches.push_back(std::move(jobs[i].rom));
    }
  }
  Job single{std::move(jobs[rom].rom), std::move(patches)};
  jobs.clear();
  jobs.push_back(std::move(single));
}

// Why an input could not be had, or an empty line.
std::string openLine(const Input& input, const char* what) {
  const std::string file = std::string("The ") + what + " file " + input.path;
  if (input.device) {
    return file + " is a device, not a file.";
  }
  if (input.error != 0) {
    return file + " could not be opened." + reason(input.error);
  }
  return {};
}

// One ROM's DOL, from the ROM given to the result line; true when it was created. `inputs`
// are every input of the run, which no output may reach. `ended` is set when standard input
// ran out before a name, which ends the run.
// `datafile` reads `datafileStream`; with `rewind`, both are set back to the file's start
// first, as every DOL after the first needs.
bool makeDol(Console& console, Job& job, kovrel::Region region, kovrel::InputFile& datafileStream,
             std::unique_ptr<DataFile>& datafile, bool rewind,
             const std::vector<const kovrel::FileHandle*>& inputs,
             std::vector<kovrel::platform::FileInfo>& made, bool moreToCome, bool& ended) {
  const std::string& rompath = job.rom.path;
  if (const std::string line = openLine(job.rom, "ROM"); !line.empty()) {
    console.say(line);
    return false;
  }
  for (const Input& patch : job.patches) {
    if (const std::string line = openLine(patch, "patch"); !line.empty()) {
      console.say(line);
      return false;
    }
  }
  kovrel::ZlibCodec codec;
  kovrel::RomInput rom(*job.rom.file, codec);
  for (const Input& patch : job.patches) {
    rom.addPatch(*patch.file, patch.path);
  }
  if (const kovrel::RomInput::Refusal refusal = rom.open(); !refusal.none()) {
    console.say(kovrel::messages::romRefusalLine(rom, refusal, rompath));
    return false;
  }

  console.say("Enter a filename for the output DOL: (Example: kovrel.dol)");
  std::string outname;
  // With more ROMs to come, each name is the first word of its own line.
  if (const NameStatus status = kovrel::readName(outname, moreToCome); status != NameStatus::ok) {
    console.say(kovrel::messages::nameLine(status));
    ended = status == NameStatus::missing;
    return false;
  }

  if (rewind) {
    if (const int error = datafileStream.seekTo(0); error != 0) {
      console.say(kovrel::messages::failureLine(
          kovrel::Failure{kovrel::Stage::header, {kovrel::Status::readError, error}}, rompath,
          outname));
      return false;
    }
    datafile = std::make_unique<DataFile>(datafileStream);
  }
  kovrel::OutputFile outfile;
  if (const kovrel::CreateResult created = outfile.create(outname.c_str(), inputs, made);
      !created.ok()) {
    switch (created.refusal) {
      case Refusal::input:
        console.say(outname + " is one of the input files. The DOL can not be created.");
        break;
      case Refusal::device:
        console.say(outname + " is a device, not a file. The DOL can not be created.");
        break;
      case Refusal::earlier:
        console.say(kovrel::messages::madeEarlierLine(outname));
        break;
      case Refusal::none:
        console.say(outname + " could not be created." + reason(created.error));
        break;
    }
    return false;
  }

  // A disc image is named before any of the ROM is read: from its header and its first bytes.
  const std::optional<kovrel::DiscImage::Identity> disc =
      kovrel::DiscImage::forOutput(outname, rom, rompath, region);
  kovrel::Injection done = kovrel::inject(*datafile, rom, outfile, disc ? &*disc : nullptr);
  job.rom.file->close();
  // A close can be the first to report that the data did not reach the disk.
  if (const int error = outfile.close(); error != 0 && !done.failure) {
    done.failure = kovrel::Failure{kovrel::Stage::chunk2, {kovrel::Status::writeError, error}};
  }
  // A DOL that failed is no loss: the next ROM may take its name.
  if (!done.failure) {
    made.push_back(outfile.file());
  }
  for (const kovrel::messages::Line& line : kovrel::messages::outcome(
           done, rompath, outname, kovrel::messages::romNotes(rom, rompath))) {
    if (line.warning) {
      console.warn(line.text);
    } else {
      console.say(line.text);
    }
  }
  return !done.failure;
}

int run(Console& console, const std::vector<std::string>& args) {
  switch (request(args)) {
    case Request::help:
      for (const std::string& line : kovrel::messages::usage()) {
        console.say(line);
      }
      return kSuccess;
    case Request::version:
      for (const std::string& line : kovrel::messages::version()) {
        console.say(line);
      }
      return kSuccess;
    case Request::run:
      break;
  }
  console.say("Kovrel for Gamecube DOL creator");
  std::vector<Job> jobs;
  kovrel::Region region = kovrel::Region::usa;
  if (const std::string problem = parseJobs(args, jobs, region); !problem.empty()) {
    console.say(problem);
    return kFailure;
  }
  if (jobs.empty()) {
    console.say("No arguments provided. Please pass the filename of a Genesis/Megadrive ROM.");
    return kFailure;
  }
  takeDroppedPatches(jobs);

  // Every input is opened before any output is made, so that no output can reach one of them.
  for (Job& job : jobs) {
    job.rom.open();
    for (Input& patch : job.patches) {
      patch.open();
    }
  }
  kovrel::InputFile datafileStream;
  const int datafileError = datafileStream.open(DataFile::kName);
  auto datafile = std::make_unique<DataFile>(datafileStream);
  if (datafileError != 0 || !datafile->present()) {
    console.say("Run this from the command prompt! (kovrel.bin not found)");
    return kFailure;
  }
  std::vector<const kovrel::FileHandle*> inputs = {&datafileStream};
  for (const Job& job : jobs) {
    inputs.push_back(job.rom.file.get());
    for (const Input& patch : job.patches) {
      inputs.push_back(patch.file.get());
    }
  }

  std::vector<kovrel::platform::FileInfo> made;
  bool allMade = true;
  const std::size_t count = jobs.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (count > 1) {
      console.say(kovrel::messages::romHeading(i + 1, count, jobs[i].rom.path));
    }
    bool ended = false;
    // The first DOL takes the data file as its presence check left it; a data file that
    // cannot be read again (a FIFO) still makes that one.
    allMade = makeDol(console, jobs[i], region, datafileStream, datafile, i > 0, inputs, made,
                      i + 1 < count, ended) &&
              allMade;
    jobs[i].rom.file->close();
    for (Input& patch : jobs[i].patches) {
      patch.file->close();
    }
    if (ended) {
      return kFailure;
    }
  }
  return allMade ? kSuccess : kFailure;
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
  int status = run(console, platform::arguments(argc, argv));
  // Like any tool whose report is its output: a result nobody could read is no success.
  if (console.failed()) {
    console.warn(
        std::string("The messages could not be written to ") +
        (console.failedStream() == Console::kOutput ? "standard output" : "standard error") + "." +
        reason(console.error()));
    status = kFailure;
  }
  if (keepOpen) {
    console.say("Press Enter to close this window.");
    kovrel::waitForEnter();
  }
  return status;
}
