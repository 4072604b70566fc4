// kovrelinjector: builds a GameCube DOL of the Kovrel Mega Drive emulator with one ROM
// built in, from the template package kovrel.bin in the current directory.
//
// The driver: it alone talks to the user and chooses the exit status; the data-file
// reader and the output-image writer only return results.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "datafile.h"
#include "fileio.h"
#include "outputimage.h"
#include "platform.h"

namespace {

using kovrel::Console;
using kovrel::DataFile;
using kovrel::NameStatus;
using kovrel::OutputImage;
using kovrel::Refusal;
using kovrel::Result;
using kovrel::Status;

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

constexpr const char* kChunk0Error =
    "There was an error in the data file. The DOL can not be created.";
constexpr const char* kLaterChunkError =
    "There was an error in the data file! Attempt to create the DOL has failed.";

std::string reason(int error) {
  return std::string(" (") + std::strerror(error) + ")";
}

std::string versionLine(const DataFile::Header& header) {
  return "Kovrel version " + std::to_string(header.emuver[0]) + "." +
         std::to_string(header.emuver[1]) + " - " + "Gamecube version " +
         std::to_string(header.gcver[0]) + "." + std::to_string(header.gcver[1]);
}

// Where in the image a failure happened: the data file's messages differ by chunk, and a
// read error names the input it came from.
enum class Stage { header, chunk0, romArea, chunk1, securityCode, chunk2 };

struct Failure {
  Stage stage;
  Result result;
};

std::optional<Failure> writeImage(Console& console, DataFile& datafile, kovrel::InputFile& romfile,
                                  kovrel::OutputFile& outfile) {
  DataFile::Header header;
  if (const Result r = datafile.readHeader(header); !r.ok()) {
    return Failure{Stage::header, r};
  }
  console.say(versionLine(header));
  if (const Result r = datafile.copyChunk(0, header.chunk[0], outfile); !r.ok()) {
    return Failure{Stage::chunk0, r};
  }
  OutputImage image(outfile);
  if (const Result r = image.writeRomArea(romfile); !r.ok()) {
    return Failure{Stage::romArea, r};
  }
  if (image.romsize() == OutputImage::kRomAreaSize &&
      romfile.extendsPast(OutputImage::kRomAreaSize)) {
    console.warn("Warning: the ROM is larger than 4 MiB; only its first 0x400000 bytes were used.");
  }
  if (const Result r = datafile.copyChunk(1, header.chunk[1], outfile); !r.ok()) {
    return Failure{Stage::chunk1, r};
  }
  if (const Result r = image.writeSecurityCode(); !r.ok()) {
    return Failure{Stage::securityCode, r};
  }
  if (const Result r = datafile.copyChunk(2, header.chunk[2], outfile); !r.ok()) {
    return Failure{Stage::chunk2, r};
  }
  return std::nullopt;
}

std::string failureLine(const Failure& failure, const std::string& rompath,
                        const std::string& outname) {
  const Result& r = failure.result;
  switch (r.status) {
    case Status::truncated:
      return failure.stage <= Stage::chunk0 ? kChunk0Error : kLaterChunkError;
    case Status::readError:
      if (failure.stage == Stage::romArea) {
        return "The ROM file " + rompath + " could not be read." + reason(r.error);
      }
      return std::string("The data file ") + DataFile::kName + " could not be read." +
             reason(r.error);
    case Status::writeError:
    case Status::ok:
      break;
  }
  return "There was an error writing " + outname + ". The DOL can not be created." +
         reason(r.error);
}

int run(Console& console, const std::vector<std::string>& args) {
  console.say("Kovrel for Gamecube DOL creator");
  if (args.size() < 2) {
    console.say("No arguments provided. Please pass the filename of a Genesis/Megadrive ROM.");
    return kFailure;
  }
  const std::string& rompath = args[1];

  kovrel::InputFile romfile;
  const int romError = romfile.open(rompath.c_str());
  kovrel::InputFile datafileStream;
  const int datafileError = datafileStream.open(DataFile::kName);
  DataFile datafile(datafileStream);
  if (datafileError != 0 || !datafile.present()) {
    console.say("Run this from the command prompt! (kovrel.bin not found)");
    return kFailure;
  }
  if (romError != 0) {
    console.say("The ROM file " + rompath + " could not be opened." + reason(romError));
    return kFailure;
  }

  console.say("Enter a filename for the output DOL: (Example: kovrel.dol)");
  std::string outname;
  switch (kovrel::readName(outname)) {
    case NameStatus::missing:
      console.say("No filename was entered. The DOL can not be created.");
      return kFailure;
    case NameStatus::tooLong:
      console.say("The filename is too long (at most 63 bytes). The DOL can not be created.");
      return kFailure;
    case NameStatus::ok:
      break;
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

  std::optional<Failure> failure = writeImage(console, datafile, romfile, outfile);
  datafileStream.close();
  romfile.close();
  // A close can be the first to report that the data did not reach the disk.
  if (const int error = outfile.close(); error != 0 && !failure) {
    failure = Failure{Stage::chunk2, Result{Status::writeError, error}};
  }
  if (failure) {
    console.say(failureLine(*failure, rompath, outname));
    return kFailure;
  }
  console.say(outname + " has been created successfully.");
  return kSuccess;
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
