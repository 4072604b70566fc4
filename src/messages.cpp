/*
 * Turns the outcome of a run into the sentences a front end shows; it returns strings and prints
 * nothing. outcome sets the order of the lines and takes failureLine or successLine, while
 * failureLine goes by the status first and by the stage where the wording depends on it.
 */
#include "messages.h"

#include <cstring>

namespace kovrel::messages {

namespace {

constexpr const char* kChunk0Error =
    "There was an error in the data file. The DOL can not be created.";
constexpr const char* kLaterChunkError =
    "There was an error in the data file! Attempt to create the DOL has failed.";
// The size is spelled out in the text, so a change of OutputImage::kRomAreaSize needs one here
// too.
constexpr const char* kRomCut =
    "Warning: the ROM is larger than 4 MiB; only its first 0x400000 bytes were used.";

std::string versionLine(const DataFile::Header& header) {
  return "Kovrel version " + std::to_string(header.emuver[0]) + "." +
         std::to_string(header.emuver[1]) + " - " + "Gamecube version " +
         std::to_string(header.gcver[0]) + "." + std::to_string(header.gcver[1]);
}

std::string successLine(const std::string& outname) {
  return outname + " has been created successfully.";
}

}  // namespace

// The leading space lets the text follow a finished sentence directly.
std::string reason(int error) {
  return std::string(" (") + std::strerror(error) + ")";
}

std::string nameLine(NameStatus status) {
  switch (status) {
    case NameStatus::missing:
      return "No filename was entered. The DOL can not be created.";
    case NameStatus::tooLong:
      return "The filename is too long (at most 63 bytes). The DOL can not be created.";
    case NameStatus::ok:
      break;
  }
  return {};
}

std::string failureLine(const Failure& failure, const std::string& rompath,
                        const std::string& outname) {
  const Result& r = failure.result;
  switch (r.status) {
    case Status::truncated:
      // Relies on the order of Stage's enumerators, so a stage added to them must stand on the
      // right side of chunk0.
      return failure.stage <= Stage::chunk0 ? kChunk0Error : kLaterChunkError;
    case Status::readError:
      // In inject only the ROM area reads the ROM, so a read error at another stage is the data
      // file's.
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

std::vector<Line> outcome(const Injection& done, const std::string& rompath,
                          const std::string& outname) {
  std::vector<Line> lines;
  if (done.header) {
    lines.push_back({false, versionLine(*done.header)});
  }
  if (done.romCut) {
    lines.push_back({true, kRomCut});
  }
  // A failure has warning false as well: the command line passes it to say, and takes its exit
  // status from done.failure instead.
  lines.push_back(
      {false, done.failure ? failureLine(*done.failure, rompath, outname) : successLine(outname)});
  return lines;
}

}  // namespace kovrel::messages
