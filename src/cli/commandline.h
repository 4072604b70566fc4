// The command line, read the way GNU tools read theirs: options anywhere before "--", long
// ones by any beginning only they have, short ones together; a word that begins with "-" and
// is no option is refused, not taken for a ROM. Each ROM comes with the patches given before it.
// Only the words are read here; what the files are is the batch plan's to find out.
#ifndef KOVRELINJECTOR_COMMANDLINE_H
#define KOVRELINJECTOR_COMMANDLINE_H

#include <optional>
#include <string>
#include <vector>

#include "image/discimage.h"
#include "run/batchplan.h"

namespace kovrel {

struct CommandLine {
  enum class Request { run, help, version };
  Request request = Request::run;
  std::string problem;  // the line that says what is wrong, when the words do not parse
  std::vector<GivenRom> roms;
  Region region = Region::usa;
  bool regionGiven = false;
  std::optional<std::string> output;     // --output: the one DOL's name
  std::optional<std::string> outputDir;  // --output-dir: every DOL named after its ROM
  bool recursive = false;                // --recursive: into a folder's folders too
  bool disc = false;                     // --disc: a disc image for each, named NAME.iso
  bool swiss = false;                    // --swiss: NAME/default.dol and NAME/opening.bnr
  std::optional<std::string> banner;     // --banner: the one ROM's picture for its disc
  std::optional<std::string> artDir;     // --art: a folder of pictures named after the ROMs
  std::string artKind;                   // --art-kind: boxart, title or snap; empty for any
  bool fixChecksum = false;              // --fix-checksum: the header's checksum made right
  std::optional<std::string> dataFile;   // --kovrel: the data file, in place of kovrel.bin
  bool optionsGiven() const { return output || outputDir || recursive || disc || swiss; }
};

// `args` as the system gives them, the program's name first.
CommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace kovrel

#endif
