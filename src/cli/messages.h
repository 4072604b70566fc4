// The lines a run reports, in the command line's words, for every front end that shows
// them: the page says what the terminal says.
#ifndef KOVRELINJECTOR_MESSAGES_H
#define KOVRELINJECTOR_MESSAGES_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/batchplan.h"
#include "image/injection.h"
#include "image/outputname.h"
#include "rom/rominput.h"

namespace kovrel::messages {

// The answers to --help and --version.
std::vector<std::string> usage();
std::vector<std::string> version();

// " (reason)" for an errno-style code.
std::string reason(int error);
// After the line for a run with no ROM: where to look.
std::string tryHelpLine();
// After the line for a missing data file: the folder it was looked for in, where known.
std::string lookedInLine(const std::string& folder);
// A typed name cut at white space, and what followed it on its line.
std::string cutNameLine(const std::string& name, const std::string& unused);
// The line before each ROM of a run of several, numbered from 1.
std::string romHeading(std::size_t number, std::size_t count, const std::string& rompath);
// An output name that reaches a DOL this run made already.
std::string madeEarlierLine(const std::string& outname);
// Empty for NameStatus::ok.
std::string nameLine(NameStatus status);
std::string failureLine(const Failure& failure, const std::string& rompath,
                        const std::string& outname);

// Why the ROM layer would not take the file, for a refusal of RomInput::open.
std::string romRefusalLine(const RomInput& rom, const RomInput::Refusal& refusal,
                           const std::string& rompath);
// What the layer did to get the plain ROM: unpacked it, converted it. Nothing for a plain ROM.
std::vector<std::string> romNotes(const RomInput& rom, const std::string& rompath);

struct Line {
  bool warning;  // standard error's, where there is one
  std::string text;
};

// What a batch says of a file or folder it passes over: a note, or, for a folder it could not
// read, a failure.
Line skipLine(const Skip& skip);
// The last line of a batch: how many of the ROMs taken were made, which were not, and how many
// files were passed over. `outputDir` is the folder the outputs went to, where one was given.
std::string summaryLine(std::size_t made, std::size_t taken,
                        const std::vector<std::string>& refused, std::size_t skipped,
                        const std::optional<std::string>& outputDir, bool disc);
// The counter a batch shows while it runs, where a person watches.
std::string progressText(std::size_t number, std::size_t count);
// What a run that reached `inject` reports, in order: the version line once the header was
// read, the notes on the ROM and the warning for a cut ROM once the ROM area is written,
// then the failure or the success.
std::vector<Line> outcome(const Injection& done, const std::string& rompath,
                          const std::string& outname, const std::vector<std::string>& notes = {});

}  // namespace kovrel::messages

#endif
