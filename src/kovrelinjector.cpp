// kovrelinjector: builds a GameCube DOL of the Kovrel Mega Drive emulator with one ROM
// built in, from the template package kovrel.bin in the current directory.
//
// The command-line driver: it alone talks to the user and chooses the exit status; the
// core it calls (inject and the file policy) only returns results.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "datafile.h"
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

Request request(const std::vector<std::string>& args, std::size_t& firstRom) {
  firstRom = 1;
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
  if (first == "--") {
    firstRom = 2;
  }
  return Request::run;
}

// One ROM's DOL, from the ROM given to the result line; true when it was created. `inputs`
// are every input of the run, which no output may reach. `ended` is set when standard input
// ran out before a name, which ends the run.
// `datafile` reads `datafileStream`; with `rewind`, both are set back to the file's start
// first, as every DOL after the first needs.
bool makeDol(Console& console, const std::string& rompath, kovrel::InputFile& romfile,
             bool romIsDevice, int romError, kovrel::InputFile& datafileStream,
             std::unique_ptr<DataFile>& datafile, bool rewind,
             const std::vector<const kovrel::FileHandle*>& inputs,
             std::vector<kovrel::platform::FileInfo>& made, bool moreToCome, bool& ended) {
  if (romIsDevice) {
    console.say("The ROM file " + rompath + " is a device, not a file.");
    return false;
  }
  if (romError != 0) {
    console.say("The ROM file " + rompath + " could not be opened." + reason(romError));
    return false;
  }
  kovrel::ZlibCodec codec;
  kovrel::RomInput rom(romfile, codec);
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

  kovrel::Injection done = kovrel::inject(*datafile, rom, outfile);
  romfile.close();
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
  std::size_t first = 1;
  switch (request(args, first)) {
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
  if (args.size() <= first) {
    console.say("No arguments provided. Please pass the filename of a Genesis/Megadrive ROM.");
    return kFailure;
  }
  const std::vector<std::string> rompaths(args.begin() + static_cast<std::ptrdiff_t>(first),
                                          args.end());

  // Every ROM is opened before any output is made, so that no output can reach one of them.
  // A device is refused on its name alone, never opened: a serial port or the console could
  // hang, and reading the null device would make an empty ROM of it.
  const std::size_t count = rompaths.size();
  std::vector<kovrel::InputFile> romfiles(count);
  std::vector<int> romErrors(count, 0);
  std::vector<bool> devices(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    devices[i] = kovrel::platform::isDeviceName(rompaths[i].c_str());
    if (!devices[i]) {
      romErrors[i] = romfiles[i].open(rompaths[i].c_str());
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
  for (const kovrel::InputFile& romfile : romfiles) {
    inputs.push_back(&romfile);
  }

  std::vector<kovrel::platform::FileInfo> made;
  bool allMade = true;
  for (std::size_t i = 0; i < count; ++i) {
    if (count > 1) {
      console.say(kovrel::messages::romHeading(i + 1, count, rompaths[i]));
    }
    bool ended = false;
    // The first DOL takes the data file as its presence check left it; a data file that
    // cannot be read again (a FIFO) still makes that one.
    allMade = makeDol(console, rompaths[i], romfiles[i], devices[i], romErrors[i], datafileStream,
                      datafile, i > 0, inputs, made, i + 1 < count, ended) &&
              allMade;
    romfiles[i].close();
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
