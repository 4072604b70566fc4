// The lines a run reports, in the command line's words, for every front end that shows
// them: the page says what the terminal says.
#ifndef KOVRELINJECTOR_MESSAGES_H
#define KOVRELINJECTOR_MESSAGES_H

#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "image/injection.h"
#include "image/outputname.h"
#include "image/pngreader.h"
#include "rom/rominput.h"
#include "run/batchplan.h"

namespace kovrel::messages {

// The answers to --help and --version. `readme` says where the README is installed.
std::vector<std::string> usage(const std::string& readme);
std::vector<std::string> version();

// Stands for any errno-style code where the lines are listed rather than said: a value no
// errno and no other code here takes.
constexpr int kAnyError = INT_MIN;
// In place of an errno: a file found in a folder that is not a regular file.
constexpr int kNotRegularFile = INT_MIN + 1;
// " (reason)" for an errno-style code.
std::string reason(int error);

// The run's own lines, from the first to the last.
std::string bannerLine();
std::string noArgumentsLine();
std::string notFoundLine();
std::string promptLine();
std::string successLine(const std::string& outname);
// A DOL made for Swiss, with the banner beside it.
std::string swissSuccessLine(const std::string& dol, const std::string& banner);
// Why the ROM or a patch (`what`) could not be had: a device, or a failed open.
std::string openLine(const std::string& what, const std::string& path, bool device, int error);
// A file found in a folder that is no longer a regular file when its turn comes.
std::string notRegularLine(const std::string& what, const std::string& path);
// The data file `name` could not be opened for want of a handle.
std::string dataFileNotOpenedLine(const std::string& name, int error);
// The data file `name` is a folder.
std::string dataFileFolderLine(const std::string& name);
std::string noRomInFoldersLine();
// The files named were the data file alone.
std::string onlyDataFileLine();
// Whichever of the two says why `plan` holds no ROM.
std::string noRomPlannedLine(const BatchPlan& plan);
// The command line's words that do not go together, or lack a value.
std::string outputWithOutputDirLine();
std::string discWithoutOutputDirLine();
std::string discWithOutputLine();
std::string swissWithoutOutputDirLine();
std::string swissWithOutputLine();
std::string swissWithDiscLine();
std::string outputWithSeveralLine(std::size_t roms);
std::string patchOptionLine();
std::string outputOptionLine();
std::string outputDirOptionLine();
std::string regionOptionLine();
std::string bannerOptionLine();
std::string artOptionLine();
std::string artKindOptionLine();
std::string kovrelOptionLine();
// --art-kind without --art.
std::string artKindWithoutArtLine();
// --art naming what is not a folder.
std::string artNotFolderLine(const std::string& dir);
// --banner with several ROMs.
std::string bannerWithSeveralLine(std::size_t roms);
// The picture a disc's banner shows, and one that could not be used: `problem` is the PNG
// reader's, or the file's `error` where it could not be read (an errno, or kNotRegularFile).
std::string pictureUsedLine(const std::string& path);
std::string pictureRefusedLine(const std::string& path, PngReader::Problem problem,
                               std::uint32_t width, std::uint32_t height, int error);
std::string unknownRegionLine(const std::string& region);
std::string patchNotFollowedLine(const std::string& patch);
// Words that begin with "-" and are no option, in getopt's words: `option` as given, to its "=".
std::string unrecognizedOptionLine(const std::string& option);
std::string invalidOptionLine(char option);
std::string ambiguousOptionLine(const std::string& option, const std::vector<std::string>& could);
std::string optionTakesNoValueLine(const std::string& option);
// --region given for a run that made a DOL, which has no region.
std::string regionNotAppliedLine();
// --banner, or --art, given for a run that made a DOL, which has no banner.
std::string bannerNotAppliedLine();
std::string artNotAppliedLine();
// `disc`: the outputs are disc images (--disc).
std::string outputFolderLine(const std::string& folder, bool notFolder, int error, bool disc);
// An output name that reaches an input, a device, or could not be created; the lines of an
// output, here and below, call it a disc image where its name makes it one.
std::string outputIsInputLine(const std::string& outname);
std::string outputIsDeviceLine(const std::string& outname);
std::string outputNotCreatedLine(const std::string& outname, int error);
// An output name that reaches standard input's file, or (typed at the prompt) a file the run's
// messages are already written to.
std::string outputIsStandardInputLine(const std::string& outname);
std::string outputHasMessagesLine(const std::string& outname);
// An output named before the first line that is the file standard output and standard error
// are both open on, where no line could go but into it.
std::string outputTakesBothStreamsLine(const std::string& outname);
// `stream` is "standard output" or "standard error".
std::string messagesNotWrittenLine(const std::string& stream, int error);
std::string pressEnterLine();
// After a usage error: where to look.
std::string tryHelpLine();
// Where the data file is looked for, and what named that place: kovrel.bin in the current
// folder unless --kovrel or the environment names another file.
struct DataFilePlace {
  enum class Named { byDefault, byOption, byEnvironment };
  Named named = Named::byDefault;
  std::string path = DataFile::kName;
  bool relative = true;  // taken from the current folder
};
// The variable of the environment that names the data file.
constexpr const char* kDataFileVariable = "KOVREL_BIN";
// After the line for a missing data file: where it was looked for (`folder` is the current
// one, where known) and how to point the tool at it; for one there but empty (`error` 0) or
// that could not be opened (another errno), what is wrong with it.
std::string lookedInLine(const DataFilePlace& place, const std::string& folder, int error);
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
// An input (`what`: "ROM", "patch", "picture" or "data") that is standard input, where the
// DOL's name would be asked for.
std::string inputIsPromptLine(const std::string& what, const std::string& path);
// The data file `name` is a FIFO, a device or a socket: never read.
std::string dataFileNotRegularLine(const std::string& name);
// `stream` ("Standard output" or "Standard error") is the input file `path`.
std::string streamIsInputLine(const std::string& stream, const std::string& path);

// Why the ROM layer would not take the file, for a refusal of RomInput::open.
std::string romRefusalLine(const RomInput& rom, const RomInput::Refusal& refusal,
                           const std::string& rompath);
// The same, of the file `name`: the ROM's, or a patch's in `container`.
std::string refusalLine(const std::string& name, bool ofPatch, Container container,
                        const RomRefusal& refusal, const std::string& rompath);
// What the layer did to get the plain ROM: unpacked it, converted it. Nothing for a plain ROM.
std::vector<std::string> romNotes(const RomInput& rom, const std::string& rompath);
// The notes' pieces: where the ROM was taken from, the layout undone, a patch applied, a kind of
// cartridge, the header's checksum, and why a Mega Drive could not start the ROM (or nothing).
std::string takenFromNote(const std::string& rompath, const std::string& member);
std::string layoutNote(Layout layout, const std::string& name, std::optional<std::uint64_t> size);
std::string appliedNote(const RomInput::AppliedPatch& patch, const std::string& rompath);
std::string otherKindNote(const std::string& name, const std::string& kind);
std::string checksumNote(const std::string& name, std::uint16_t given, std::uint16_t summed);
// What --fix-checksum did; empty without it.
std::string checksumFixNote(const std::string& name, const RomInput::ChecksumFix& fix);
std::string startLine(const StartProblem& problem, const std::string& name);
// A file beside a ROM named on its own that the ROM would take in a folder given, and how to
// take it: a patch (before the prompt), and a picture (for a disc image that shows none).
std::string unpairedPatchNote(const std::string& patch, const std::string& rompath);
std::string unpairedPictureNote(const std::string& picture, const std::string& rompath);

std::string versionLine(const DataFile::Header& header);
// Why the DOL written could not start, or nothing.
std::string dolFaultLine(const DolHeader::Fault& fault);
// The ROM went on past the ROM area.
std::string romCutLine();
// An archive's member found damaged as it was read.
std::string romDamageLine(Damage damage, const std::string& rompath);
// The machine could not give the memory for `task` on the file `name`: the ROM's, or a patch's
// (applied to `rompath`).
std::string noMemoryLine(RomRefusal::Task task, const std::string& name, bool ofPatch,
                         const std::string& rompath);
// The same, past the ROM layer's stages: while the DOL or disc image of `rompath` was made.
std::string makeNoMemoryLine(const std::string& rompath, bool disc);
// The same, while the files and folders given were looked through.
std::string planNoMemoryLine();
// The same, anywhere else in the run, which it ends.
std::string runNoMemoryLine();

struct Line {
  bool warning;  // standard error's, where there is one
  std::string text;
};

// What a batch says of a file or folder it passes over: a note, or, for a folder it could not
// read, a failure.
Line skipLine(const Skip& skip);
// The last line of a batch: how many of the ROMs taken were made, which were not, and how many
// files were passed over. `outputDir` is the folder the outputs went to, where one was given.
// What a run passed over without failing: files that are not ROMs, and folders (not entered
// without --recursive, or links to one).
struct SkipCount {
  std::size_t files = 0;
  std::size_t folders = 0;
};
SkipCount countSkipped(const std::vector<Skip>& skips);
// What the ROMs taken were to be made into: a ROM refused before it had a name counts as what
// the run makes by default.
// `swiss`: DOLs each with its banner, in a folder of their own.
enum class OutputKinds { dols, discs, both, swiss };
// `outputDir` is absent where none was given, or where the run removed the one it made empty.
std::string summaryLine(std::size_t made, std::size_t taken,
                        const std::vector<std::string>& refused, SkipCount skipped,
                        const std::optional<std::string>& outputDir, OutputKinds kinds);
// The counter a batch shows while it runs, where a person watches.
std::string progressText(std::size_t number, std::size_t count);
// What a run that reached `inject` reports, in order: the version line once the header was
// read, the notes on the ROM and the warning for a cut ROM once the ROM area is written,
// then the failure or the success.
std::vector<Line> outcome(const Injection& done, const std::string& rompath,
                          const std::string& outname, const std::vector<std::string>& notes = {});

}  // namespace kovrel::messages

#endif
