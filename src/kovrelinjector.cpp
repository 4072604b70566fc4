// kovrelinjector: builds a GameCube DOL of the Kovrel Mega Drive emulator with one ROM
// built in, from the template package kovrel.bin in the current directory.
//
// The command-line driver: it alone talks to the user and chooses the exit status; the
// core it calls (inject and the file policy) only returns results.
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

int run(Console& console, const std::vector<std::string>& args) {
  console.say("Kovrel for Gamecube DOL creator");
  if (args.size() < 2) {
    console.say("No arguments provided. Please pass the filename of a Genesis/Megadrive ROM.");
    return kFailure;
  }
  const std::string& rompath = args[1];

  // A device is refused on its name alone: opening one (a serial port, the console) could
  // hang, and reading the null device would make an empty ROM of it.
  const bool romIsDevice = kovrel::platform::isDeviceName(rompath.c_str());
  kovrel::InputFile romfile;
  const int romError = romIsDevice ? 0 : romfile.open(rompath.c_str());
  kovrel::InputFile datafileStream;
  const int datafileError = datafileStream.open(DataFile::kName);
  DataFile datafile(datafileStream);
  if (datafileError != 0 || !datafile.present()) {
    console.say("Run this from the command prompt! (kovrel.bin not found)");
    return kFailure;
  }
  if (romIsDevice) {
    console.say("The ROM file " + rompath + " is a device, not a file.");
    return kFailure;
  }
  if (romError != 0) {
    console.say("The ROM file " + rompath + " could not be opened." + reason(romError));
    return kFailure;
  }
  kovrel::ZlibCodec codec;
  kovrel::RomInput rom(romfile, codec);
  if (const kovrel::RomInput::Refusal refusal = rom.open(); !refusal.none()) {
    console.say(kovrel::messages::romRefusalLine(rom, refusal, rompath));
    return kFailure;
  }

  console.say("Enter a filename for the output DOL: (Example: kovrel.dol)");
  std::string outname;
  if (const NameStatus status = kovrel::readName(outname); status != NameStatus::ok) {
    console.say(kovrel::messages::nameLine(status));
    return kFailure;
  }

  kovrel::OutputFile outfile;
  if (const kovrel::CreateResult created =
          outfile.create(outname.c_str(), {&romfile, &datafileStream});
      !created.ok()) {
    switch (created.refusal) {
      case Refusal::input:
        console.say(outname + " is one of the input files. The DOL can not be created.");
        break;
      case Refusal::device:
        console.say(outname + " is a device, not a file. The DOL can not be created.");
        break;
      case Refusal::none:
        console.say(outname + " could not be created." + reason(created.error));
        break;
    }
    return kFailure;
  }

  kovrel::Injection done = kovrel::inject(datafile, rom, outfile);
  datafileStream.close();
  romfile.close();
  // A close can be the first to report that the data did not reach the disk.
  if (const int error = outfile.close(); error != 0 && !done.failure) {
    done.failure = kovrel::Failure{kovrel::Stage::chunk2, {kovrel::Status::writeError, error}};
  }
  for (const kovrel::messages::Line& line : kovrel::messages::outcome(
           done, rompath, outname, kovrel::messages::romNotes(rom, rompath))) {
    if (line.warning) {
      console.warn(line.text);
    } else {
      console.say(line.text);
    }
  }
  return done.failure ? kFailure : kSuccess;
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
