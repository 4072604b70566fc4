// kovrelinjector: builds a GameCube DOL of the Kovrel Mega Drive emulator with one ROM
// built in, from the template package kovrel.bin in the current directory.
//
// The driver: it alone talks to the user and chooses the exit status; the data-file
// reader and the output-image writer only return results.
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "datafile.h"
#include "fileio.h"
#include "outputimage.h"

namespace {

using kovrel::DataFile;
using kovrel::OutputImage;
using kovrel::Result;
using kovrel::Status;

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
// Room for a 63-character name and its terminating zero.
constexpr std::size_t kNameCapacity = 64;

constexpr const char* kChunk0Error =
    "There was an error in the data file. The DOL can not be created.";
constexpr const char* kLaterChunkError =
    "There was an error in the data file! Attempt to create the DOL has failed.";

// A line that could not be written must not silence the ones after it.
void say(const std::string& line) {
  std::cout.clear();
  std::cout << line << std::endl;
}

std::string reason(int error) {
  return std::string(" (") + std::strerror(error) + ")";
}

enum class NameStatus { ok, missing, tooLong };

// One white-space-delimited word from standard input; nothing after it is used.
NameStatus readName(std::array<char, kNameCapacity>& outfilename) {
  int c = std::getchar();
  while (c != EOF && std::isspace(c) != 0) {
    c = std::getchar();
  }
  std::size_t length = 0;
  for (; c != EOF && std::isspace(c) == 0; c = std::getchar()) {
    if (length + 1 == outfilename.size()) {
      return NameStatus::tooLong;
    }
    outfilename[length++] = static_cast<char>(c);
  }
  outfilename[length] = '\0';
  return length > 0 ? NameStatus::ok : NameStatus::missing;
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

std::optional<Failure> writeImage(DataFile& datafile, kovrel::InputFile& romfile,
                                  kovrel::OutputFile& outfile) {
  DataFile::Header header;
  if (const Result r = datafile.readHeader(header); !r.ok()) {
    return Failure{Stage::header, r};
  }
  say(versionLine(header));
  if (const Result r = datafile.copyChunk(0, header.chunk[0], outfile); !r.ok()) {
    return Failure{Stage::chunk0, r};
  }
  OutputImage image(outfile);
  if (const Result r = image.writeRomArea(romfile); !r.ok()) {
    return Failure{Stage::romArea, r};
  }
  if (image.romsize() == OutputImage::kRomAreaSize &&
      romfile.extendsPast(OutputImage::kRomAreaSize)) {
    std::cerr << "Warning: the ROM is larger than 4 MiB; only its first 0x400000 bytes were used."
              << std::endl;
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

int run(int argc, char** argv) {
  if (!kovrel::guardStandardDescriptors()) {
    return kFailure;
  }
  say("Kovrel for Gamecube DOL creator");
  if (argc < 2) {
    say("No arguments provided. Please pass the filename of a Genesis/Megadrive ROM.");
    return kFailure;
  }
  const std::string rompath = argv[1];

  kovrel::InputFile romfile;
  const int romError = romfile.open(rompath.c_str());
  kovrel::InputFile datafileStream;
  const int datafileError = datafileStream.open(DataFile::kName);
  DataFile datafile(datafileStream);
  if (datafileError != 0 || !datafile.present()) {
    say("Run this from the command prompt! (kovrel.bin not found)");
    return kFailure;
  }
  if (romError != 0) {
    say("The ROM file " + rompath + " could not be opened." + reason(romError));
    return kFailure;
  }

  say("Enter a filename for the output DOL: (Example: kovrel.dol)");
  std::array<char, kNameCapacity> outfilename{};
  switch (readName(outfilename)) {
    case NameStatus::missing:
      say("No filename was entered. The DOL can not be created.");
      return kFailure;
    case NameStatus::tooLong:
      say("The filename is too long (at most 63 characters). The DOL can not be created.");
      return kFailure;
    case NameStatus::ok:
      break;
  }
  const std::string outname = outfilename.data();

  kovrel::OutputFile outfile;
  if (const kovrel::CreateResult created =
          outfile.create(outname.c_str(), {&romfile, &datafileStream});
      !created.ok()) {
    say(created.isInput ? outname + " is one of the input files. The DOL can not be created."
                        : outname + " could not be created." + reason(created.error));
    return kFailure;
  }

  std::optional<Failure> failure = writeImage(datafile, romfile, outfile);
  datafileStream.close();
  romfile.close();
  // A close can be the first to report that the data did not reach the disk.
  if (const int error = outfile.close(); error != 0 && !failure) {
    failure = Failure{Stage::chunk2, Result{Status::writeError, error}};
  }
  if (failure) {
    say(failureLine(*failure, rompath, outname));
    return kFailure;
  }
  say(outname + " has been created successfully.");
  return kSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  return run(argc, argv);
}
