/*
 * Turns what a run found out into the English sentences shown to the user; nothing is printed
 * here, as the functions return strings, lists of strings or Line values without line ends.
 * Callers pass a result, a refusal or a skip, a switch picks the sentence by its enumerator, and
 * the small helpers at the top supply the shared parts: nouns, quoted names, hexadecimal numbers,
 * lists of names. Several functions return an empty string where there is nothing to say, and
 * romNotes tests for that before it adds a line. For one ROM, romNotes gathers the notes on what
 * was read, and outcome then puts them between the version line and the line of success or
 * failure. The functions keep no state between calls, but the order in which romNotes and outcome
 * add their lines is the order the user is meant to read.
 */
#include "run/messages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "image/discimage.h"
#include "rom/archive/memberchooser.h"
#include "run/namequoting.h"

namespace kovrel::messages {

namespace {

// This start and the next are cut off in mid-sentence: failureLine adds the output's noun and the
// ending, as in "The DOL can not be created." or "create the DOL has failed." The space at the end
// of each is therefore part of the sentence.
constexpr const char* kChunk0Error = "There was an error in the data file. The ";
constexpr const char* kLaterChunkError =
    "There was an error in the data file! Attempt to create the ";
// A whole line, shared by romCutLine and outcome so that both give the same words. 4 MiB is 4 x
// 1024 x 1024 = 4194304 bytes, which is the 0x400000 it names.
constexpr const char* kRomCut =
    "Warning: the ROM is larger than 4 MiB; only its first 0x400000 bytes were used.";

// What an output of this name is called: a disc image where its name makes it one.
std::string outputNoun(bool disc) {
  // Callers write "a " in front of the noun, so both words have to be ones that take "a" and not
  // "an".
  return disc ? "disc image" : "DOL";
}

// Pass a std::string here, not a string literal: a literal is a pointer, which C++ would rather
// turn into bool than into std::string, so the overload above would be called and answer "disc
// image" for any name.
std::string outputNoun(const std::string& outname) {
  return outputNoun(namesDiscImage(outname));
}

// Begins with a space because callers append it to a sentence that has already ended with its full
// stop.
std::string cannotBeCreated(const std::string& outname) {
  return " The " + outputNoun(outname) + " can not be created.";
}

// `file` names the file as the line begins, and `what` says what it holds.
std::string damageLine(Damage damage, const std::string& file, const std::string& what) {
  // There is no default, so a compiler that warns of enumerators a switch leaves out can point
  // here when Damage grows. A value without a case of its own would get the general line after the
  // switch.
  switch (damage) {
    case Damage::checksum:
      return file + " is damaged: the unpacked " + what + " does not match its CRC-32.";
    case Damage::size:
      return file + " is damaged: the unpacked " + what +
             " does not have the size the archive gives.";
    // The two size limits differ in what was measured: here the content is too large once
    // unpacked, while plainTooLarge speaks of the file itself, which had nothing to unpack.
    case Damage::tooLarge:
      return file + " unpacks to more than 64 MiB, too large for a Mega Drive " + what + ".";
    case Damage::plainTooLarge:
      return file + " is larger than 64 MiB, too large for a Mega Drive " + what + ".";
    case Damage::cutBlock:
      return file + " is damaged: it is an SMD dump that ends inside a 16 KiB block.";
    case Damage::changed:
      return file + " changed while it was being read: the " + what +
             " is not the one that was checked.";
    case Damage::unpack:
    case Damage::none:  // never asked for: an input that is not damaged has no line
      break;
  }
  return file + " is damaged: its content could not be unpacked.";
}

// Each name takes the article "a", since refusalLine writes "is a " before it. The value none has
// no name of its own and gets the ZIP one, so a caller that may hold a plain file has to test for
// that first.
const char* containerName(Container container) {
  switch (container) {
    case Container::gzip:
      return "gzip file";
    case Container::sevenZip:
      return "7-Zip archive";
    case Container::zip:
    case Container::none:
      break;
  }
  return "ZIP archive";
}

// Upper-case hexadecimal, `digits` wide.
std::string hex(std::uint32_t value, int digits) {
  // Works from the highest digit to the lowest, four bits at a time, and keeps leading zeros:
  // hex(0x18E, 4) shifts by 12, 8, 4 and 0 and gives "018E". Digits above the width are dropped
  // without notice, so hex(0x12345, 4) gives "2345". The width must be from 1 to 8, because a
  // ninth digit would shift a 32-bit value by 32, which is undefined.
  std::string text;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    const auto digit = static_cast<char>((value >> shift) & 0xF);
    // The sum is an int and has to be cast back to char, or appending it could narrow the value
    // with a warning. For the digit 11 it is 'A' + 1, which is "B".
    text += static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
  }
  return text;
}

// The article by how the name is said: an IPS, a BPS.
std::string withArticle(const std::string& name) {
  return (name[0] == 'A' || name[0] == 'I' || name[0] == 'x' ? "an " : "a ") + name;
}

std::string patchDamageLine(PatchOutcome::Problem problem, const std::string& file) {
  using Problem = PatchOutcome::Problem;
  // Here the default is deliberate, because the enumeration also has problems that do not belong
  // to the patch file itself. The price is that a new kind of damage without a case would be
  // reported as a patched ROM with the wrong CRC-32.
  switch (problem) {
    case Problem::cut:
      return file + " is cut short.";
    case Problem::checksum:
      return file + " is damaged: it does not match its own CRC-32.";
    case Problem::outOfRange:
      return file + " is damaged: a record reaches past the ROM it applies to or builds.";
    case Problem::tooLarge:
      return file + " would make a ROM larger than 64 MiB, too large for a Mega Drive ROM.";
    default:  // only the problems above are refusals of a patch's own
      break;
  }
  return file + " is damaged: the patched ROM does not match the CRC-32 the patch gives.";
}

// "0x" and eight digits, or nine.
std::string address(std::uint64_t value) {
  // The end of a section may lie past 4 GiB: its ninth digit is shown then.
  const std::string low = hex(static_cast<std::uint32_t>(value), 8);
  // For 0x100000020 the low part is "00000020" and the shifted part is 1, so the text is
  // "0x100000020". One extra digit is enough for the sum of two 32-bit numbers, which is at most
  // 0x1FFFFFFFE; from 0x1000000000 on, higher digits would be lost.
  return value > 0xFFFFFFFF ? "0x" + hex(static_cast<std::uint32_t>(value >> 32), 1) + low
                            : "0x" + low;
}

std::string sectionName(int section) {
  // The BSS has a number of its own beside the loaded sections, so it is sorted out before the
  // arithmetic below, which knows text and data sections only.
  if (section == DolHeader::kBss) {
    return "the BSS";
  }
  // Sections are numbered in one row, text first, but each kind is shown counted from 0: the
  // section with the number kTextSections is "data section 0".
  return DolHeader::isText(section)
             ? "text section " + std::to_string(section)
             : "data section " + std::to_string(section - DolHeader::kTextSections);
}

// The names, a few of them at most.
std::string nameList(const std::vector<std::string>& names) {
  // Keeps a line readable when a folder or an archive brings hundreds of names. With seven names
  // the text is the first five, parted by commas, and then " and 2 more"; with exactly five there
  // is no such ending.
  constexpr std::size_t kShown = 5;
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    list += (i == 0 ? "" : ", ") + quoteName(names[i]);
  }
  // names.size() is unsigned, so the subtraction is made only once the list is known to be longer
  // than kShown; otherwise it would wrap to a huge count.
  if (names.size() > kShown) {
    list += " and " + std::to_string(names.size() - kShown) + " more";
  }
  return list;
}

// An archive's members that may each be what the file is given as, named for what their names
// say they are: a ROM and a patch together are never called several patches.
std::string severalMembersLine(const std::string& start, bool ofPatch,
                               const std::vector<std::string>& names) {
  // Two lists keep the order the members had, so each group below is shown in that order.
  std::vector<std::string> roms;
  std::vector<std::string> patches;
  for (const std::string& name : names) {
    if (namesPatchMember(name)) {
      patches.push_back(name);
    } else {
      roms.push_back(name);
    }
  }
  // One kind is enough to name when no member looks like a patch, or when a patch was wanted and
  // no member looks like a ROM. The noun follows what was wanted, not the names: members without a
  // patch's name are still "several patches" if the file was given as a patch. Patches alone in a
  // file given as a ROM do not end here, as the user must also hear that no ROM is there.
  if (patches.empty() || (ofPatch && roms.empty())) {
    return start + "several " + (ofPatch ? "patches" : "ROMs") + " (" + nameList(names) +
           "); unpack the one you want first.";
  }
  const auto group = [](const std::vector<std::string>& members, const char* one,
                        const char* several) {
    // The inner parentheses are needed: they make the right-hand side a std::string first, and a
    // plain pointer can then be put in front of it. Two pointers can not be added.
    return (members.size() == 1 ? one : several) + (" (" + nameList(members) + ")");
  };
  // With a.md and b.ips the middle reads "a ROM (a.md) and a patch (b.ips)". With b.ips and c.ips
  // in a file given as a ROM, the first group is left out and the text is "several patches (b.ips,
  // c.ips) and no ROM". At least one patch is certain at this point, so the second group is not
  // tested for being empty.
  return start + (roms.empty() ? std::string() : group(roms, "a ROM", "several ROMs") + " and ") +
         group(patches, "a patch", "several patches") + (roms.empty() ? " and no ROM" : "") +
         "; unpack them first, then give each patch as --patch before the ROM it is for.";
}

}  // namespace

std::string versionLine(const DataFile::Header& header) {
  // std::to_string writes each part as a decimal number without padding, so the parts 1 and 5 give
  // "1.5", and 1 and 50 give "1.50".
  return "Kovrel version " + std::to_string(header.emuver[0]) + "." +
         std::to_string(header.emuver[1]) + " - " + "Gamecube version " +
         std::to_string(header.gcver[0]) + "." + std::to_string(header.gcver[1]);
}

std::string romDamageLine(Damage damage, const std::string& rompath) {
  return damageLine(damage, "The ROM file " + quoteName(rompath), "ROM");
}

// The task says which step ran out of memory, and name is the file that step worked on. For the
// patch step that is the patch, and rompath names the ROM it was to change; the other steps do not
// use rompath. Pass names as they are, since they are quoted here.
std::string noMemoryLine(RomRefusal::Task task, const std::string& name, bool ofPatch,
                         const std::string& rompath) {
  // The article is small because the file stands inside the sentence here, whereas refusalLine
  // builds the same words with a capital to begin one.
  const std::string file = (ofPatch ? "the patch file " : "the ROM file ") + quoteName(name);
  const std::string lead = "There is not enough memory to ";
  switch (task) {
    case RomRefusal::Task::read:
      return lead + "read " + file + ".";
    case RomRefusal::Task::unpack:
      return lead + "unpack " + file + ".";
    case RomRefusal::Task::patch:
      return lead + "apply " + file + " to " + quoteName(rompath) + ".";
    case RomRefusal::Task::checksum:
      return lead + "set the checksum of " + file + ".";
  }
  return {};
}

std::string makeNoMemoryLine(const std::string& rompath, bool disc) {
  return "There is not enough memory to make a " + outputNoun(disc) + " of the ROM file " +
         quoteName(rompath) + ".";
}

std::string planNoMemoryLine() {
  return "There is not enough memory to list the files and folders given.";
}

std::string runNoMemoryLine() {
  return "There is not enough memory to go on with the run.";
}

// Why the DOL a run wrote could not start, or an empty line.
std::string dolFaultLine(const DolHeader::Fault& fault) {
  using What = DolHeader::Fault::What;
  // The beginning shared by the faults of the DOL itself. It ends in a colon, so what follows goes
  // on in small letters.
  const std::string program =
      std::string("Warning: ") + DataFile::kName + " holds no DOL that a GameCube can start: ";
  // Built before the switch, although only two cases show it; for the others the end of the fault
  // has no meaning in the text.
  const std::string range = address(fault.start) + "-" + address(fault.end);
  switch (fault.what) {
    case What::cut:
      return program + "its first chunk is shorter than a DOL header.";
    case What::outside:
      // A section reported as outside may still lie within main memory, from kLoadStart to
      // kMemoryEnd. Then the clash is with the apploader, which takes the upper part of that
      // memory on a disc, so the line blames the disc image and not the DOL. Both ends have to be
      // tested: a section that starts too low or ends too high belongs to the general line below.
      if (fault.start >= DolHeader::kLoadStart && fault.end <= DolHeader::kMemoryEnd) {
        return "Warning: the disc image can not boot: " + sectionName(fault.section) + " reaches " +
               address(fault.end) + ", above " + address(DiscImage::kApploaderBase) +
               ", where the disc's apploader is loaded.";
      }
      return program + sectionName(fault.section) + " lies at " + range +
             ", outside main memory above " + address(DolHeader::kLoadStart) + " (up to " +
             address(DolHeader::kMemoryEnd) + ").";
    // Here start and end are positions in the file and not addresses in memory, though both are
    // printed in the same form.
    case What::pastFile:
      return program + sectionName(fault.section) + " takes bytes " + range +
             " of a file that is shorter.";
    // For this fault start holds the entry point, not the start of a section, and neither section
    // nor end is used.
    case What::entryOutside:
      return program + "its entry point " + address(fault.start) + " is in no text section.";
    case What::none:
      break;
  }
  return {};
}

// Why a Mega Drive could not start the ROM, or an empty line.
std::string startLine(const StartProblem& problem, const std::string& name) {
  using Why = StartProblem::Why;
  // Common ending of the cases in which there is some content but no game will run. An empty file
  // has an ending of its own, because there is nothing that could be started.
  constexpr const char* kNoGame = "; the DOL will not start a game.";
  const std::string shown = quoteName(name);
  // An unfinished sentence for the two cases about the vector itself: they add what is wrong with
  // it after the address. The other cases do not use it, since the vector says nothing when the
  // file is too short or is not a ROM at all.
  const std::string cannot = "Warning: " + shown +
                             " can not start on a Mega Drive: its reset vector, " +
                             address(problem.vector);
  switch (problem.why) {
    case Why::empty:
      return "Warning: " + shown + " is empty; the DOL holds no game.";
    case Why::tooShort:
      return "Warning: " + shown + " ends before a Mega Drive ROM's reset vector" + kNoGame;
    case Why::text:
      return "Warning: " + shown + " is a text file, not a Mega Drive ROM" + kNoGame;
    case Why::webPage:
      return "Warning: " + shown + " is a web page (HTML), not a Mega Drive ROM" + kNoGame;
    case Why::oddVector:
      return cannot + ", is odd" + kNoGame;
    case Why::vectorOutside:
      return cannot + ", points outside the ROM and the console's RAM" + kNoGame;
    // No problem gives the empty line below, which romNotes takes as nothing to add.
    case Why::none:
      break;
  }
  return {};
}

std::string romCutLine() {
  return kRomCut;
}

std::vector<std::string> usage(const std::string& readme) {
  // The options' column, padded here so that each line's words stand as they are printed.
  // A long option without a short one stands where it would behind a short one.
  const auto option = [](const std::string& names, const std::string& what) {
    // Column at which the explanations begin. The widest entry, "-d, --output-dir DIR", is 20
    // characters and 22 with its indent, which leaves two spaces before the words.
    constexpr std::size_t kColumn = 24;
    // The second character tells the two forms apart. In "-h, --help" it is a letter, so the text
    // is indented by 2 and its long name starts at column 6; in "--disc" it is a dash, so 6 spaces
    // put the long name in the same place. Empty names mark a line that continues the explanation
    // above it.
    const std::string indented =
        names.empty() ? std::string() : std::string(names[1] == '-' ? 6 : 2, ' ') + names;
    // The subtraction is unsigned, so an entry wider than the column would not give zero spaces
    // but ask for a huge string, and the constructor would throw. Keep new entries, indent
    // included, below 24 characters, or widen kColumn.
    return indented + std::string(kColumn - indented.size(), ' ') + what;
  };
  std::vector<std::string> lines = {
      "Usage: kovrelinjector [OPTION]... [-p PATCH]... ROM|FOLDER...",
      "Builds a GameCube DOL of the Kovrel Mega Drive / Genesis emulator for each",
      "ROM, with that ROM built in. The emulator comes from kovrel.bin in the current",
      "folder, or from the file --kovrel or KOVREL_BIN names. The name of each DOL is",
      "asked for on standard input (one word, at most 63 bytes), unless -o or -d names",
      "it. A folder stands for the ROMs in it, in name order.",
      "A ROM may be a plain ROM, a .zip, .7z or .gz file, or an SMD, byte-swapped or",
      "headered dump. A patch (IPS, BPS or UPS, plain or in a .zip, .7z or .gz)",
      "applies to the plain ROM after it; a ROM named with its patches alone takes",
      "them without -p. In a folder given, and among the files named, a ROM NAME.md",
      "takes NAME.ips (or .bps or .ups, then NAME.ips1, NAME.ips2 ...) and NAME.png",
      "beside it; a ROM named on its own takes only what is named with it, and a note",
      "names NAME.ips, .bps, .ups or .png beside it. A name ending in .iso or .gcm",
      "gives a bootable GameCube disc image holding the DOL.",
      "",
      option("-h, --help", "show this help and exit"),
      option("--version", "show the version and exit"),
      option("-o, --output NAME", "the name of the one DOL, with no prompt"),
      option("-d, --output-dir DIR", "put each DOL into DIR (made if missing), named"),
      option("", "after its ROM or patch: NAME.dol, then NAME (2).dol"),
      option("-r, --recursive", "take the folders in a folder too (never a link)"),
      option("--disc", "with -d, make disc images, named NAME.iso"),
      option("--swiss", "with -d, make for Swiss a folder NAME for each ROM:"),
      option("", "NAME/default.dol and its banner NAME/opening.bnr"),
      option("-p, --patch FILE", "apply the patch FILE to the ROM after it; give it"),
      option("", "again for more, applied in the order given"),
      option("--region NAME", "the console a disc image is for: usa (the default;"),
      option("", "us, ntsc-u), europe (eu, pal) or japan (jp, ntsc-j);"),
      option("", "a console boots only its own"),
      option("--banner FILE", "a disc's banner shows the PNG FILE; NAME.png among"),
      option("", "the files or in a folder goes to the ROM NAME"),
      option("--art DIR", "find each ROM's picture in DIR: RetroArch's thumbnails"),
      option("", "(Named_Boxarts, _Titles, _Snaps) or NAME.png files"),
      option("--art-kind KIND", "take DIR's boxart, title or snap only"),
      option("--fix-checksum", "set the ROM header's checksum (bytes 0x18E-0x18F) to"),
      option("", "the sum of its words from 0x200"),
      option("--kovrel FILE", "take the emulator from FILE, not from kovrel.bin in"),
      option("", "the current folder; KOVREL_BIN=FILE does the same"),
      option("--", "take every argument after it as a ROM or folder"),
      "",
      "Exit status: 0 when every DOL was created, 1 otherwise.",
  };
  // The documentation's place may take more than one line.
  std::string last = "Full documentation: " + readme;
  // Cuts the text at each line end, so that each element of the result is one printed line. A
  // place of "A\nB" gives "Full documentation: A" in the loop and leaves "B" for the push after
  // it. erase takes the line end away too, which is what makes the loop come to an end.
  for (std::size_t at; (at = last.find('\n')) != std::string::npos; last.erase(0, at + 1)) {
    lines.push_back(last.substr(0, at));
  }
  // Whatever follows the last line end, or the whole text when it has none. If the place ended in
  // a line end, this would add an empty line.
  lines.push_back(last);
  return lines;
}

std::vector<std::string> version() {
  return {std::string("kovrelinjector ") + KOVREL_VERSION,
          "Copyright (c) 2026 The kovrelinjector developers; MIT License: see LICENSE."};
}

std::string reason(int error) {
  // The text starts with a space and is meant to follow a finished sentence. kAnyError stands for
  // no real error: it gives the placeholder the catalogue shows in the documents. strerror's text
  // may be overwritten by its next call, and it is copied into the string at once. Callers must
  // hand over the errno they saved, as later calls may change it.
  return std::string(" (") + (error == kAnyError ? "<reason>" : std::strerror(error)) + ")";
}

std::string bannerLine() {
  return "Kovrel for Gamecube DOL creator";
}

std::string noArgumentsLine() {
  return "No arguments provided. Please pass the filename of a Genesis/Megadrive ROM.";
}

std::string notFoundLine() {
  return "Run this from the command prompt! (kovrel.bin not found)";
}

std::string promptLine() {
  return "Enter a filename for the output DOL: (Example: kovrel.dol)";
}

std::string successLine(const std::string& outname) {
  return quoteName(outname) + " has been created successfully.";
}

std::string swissSuccessLine(const std::string& dol, const std::string& banner) {
  return quoteName(dol) + " and its banner " + quoteName(banner) +
         " have been created successfully.";
}

// The word in what goes before "file", as "data" does for dataFileNotOpenedLine. For a device the
// error is not shown, so its value does not matter then.
std::string openLine(const std::string& what, const std::string& path, bool device, int error) {
  const std::string file = "The " + what + " file " + quoteName(path);
  return device ? file + " is a device, not a file."
                : file + " could not be opened." + reason(error);
}

std::string notRegularLine(const std::string& what, const std::string& path) {
  return "The " + what + " file " + quoteName(path) +
         " is no longer a regular file (something else has taken its place); it was not read.";
}

std::string dataFileNotOpenedLine(const std::string& name, int error) {
  return openLine("data", name, false, error);
}

std::string dataFileFolderLine(const std::string& name) {
  return "The data file " + quoteName(name) + " is a folder, not a file; it was not read.";
}

std::string noRomInFoldersLine() {
  return "No ROM was found in the folders given.";
}

std::string onlyDataFileLine() {
  return "No ROM file was given, only the data file.";
}

std::string noRomPlannedLine(const BatchPlan& plan) {
  // A plan without a ROM has two causes, and the user needs to know which: the folders held none,
  // or the data file was the only thing named.
  return plan.fromFolder ? noRomInFoldersLine() : onlyDataFileLine();
}

std::string outputWithOutputDirLine() {
  return "The options --output and --output-dir can not be given together.";
}

std::string discWithoutOutputDirLine() {
  return "The option --disc names each disc image after its ROM; give it with --output-dir DIR, "
         "or give --output NAME.iso for one.";
}

std::string discWithOutputLine() {
  return "The option --disc names each disc image after its ROM, and --output names the one "
         "output: a name ending in .iso makes it a disc image without --disc.";
}

std::string swissWithoutOutputDirLine() {
  return "The option --swiss makes a folder for each ROM; give it with --output-dir DIR.";
}

std::string swissWithOutputLine() {
  return "The option --swiss makes a folder for each ROM, and --output names one file; give "
         "--output-dir DIR instead.";
}

std::string swissWithDiscLine() {
  return "The options --swiss and --disc can not be given together: Swiss boots the DOL beside "
         "its banner, and a disc image holds its own.";
}

// The plural is fixed, so this is for two ROMs or more; bannerWithSeveralLine is built in the same
// way.
std::string outputWithSeveralLine(std::size_t roms) {
  return "The option --output names one DOL, and there are " + std::to_string(roms) +
         " ROMs; give --output-dir DIR instead.";
}

std::string patchOptionLine() {
  return "The option --patch needs the name of a patch file.";
}

std::string outputOptionLine() {
  return "The option --output needs the name of the output file.";
}

std::string outputDirOptionLine() {
  return "The option --output-dir needs the name of a folder.";
}

std::string regionOptionLine() {
  return "The option --region needs usa, europe or japan.";
}

std::string bannerOptionLine() {
  return "The option --banner needs the name of a PNG picture.";
}

std::string artOptionLine() {
  return "The option --art needs the name of a folder of pictures.";
}

std::string artNotFolderLine(const std::string& dir) {
  return "The option --art needs a folder of pictures, and " + quoteName(dir) + " is not a folder.";
}

std::string artKindOptionLine() {
  return "The option --art-kind needs boxart, title or snap.";
}

std::string kovrelOptionLine() {
  return std::string("The option --kovrel needs the name of the data file, such as ") +
         DataFile::kName + ".";
}

std::string artKindWithoutArtLine() {
  return "The option --art-kind needs --art.";
}

std::string bannerWithSeveralLine(std::size_t roms) {
  return "The option --banner gives one ROM its picture, and there are " + std::to_string(roms) +
         " ROMs; put NAME.png beside each ROM, or give --art DIR.";
}

std::string pictureUsedLine(const std::string& path) {
  return "Note: the disc's banner shows the picture " + quoteName(path) + ".";
}

std::string pictureRefusedLine(const std::string& path, PngReader::Problem problem,
                               std::uint32_t width, std::uint32_t height, int error) {
  using Problem = PngReader::Problem;
  // Filled with the second half of the sentence, which follows a colon and so starts with a small
  // letter and has no full stop of its own.
  std::string why;
  switch (problem) {
    // Here none does not mean that the picture is good: the PNG reader found no fault because the
    // file never came that far. The error then tells why, either the special value kNotRegularFile
    // or an errno for reason to explain.
    case Problem::none:
      why = error == kNotRegularFile ? std::string("it is not a regular file")
                                     : "it could not be read" + reason(error);
      break;
    // This kind and the two after it are pictures in another format, which the user can convert;
    // they are told apart from notPng so that the line can say so.
    case Problem::jpeg:
      why = "it is a JPEG picture; convert it to PNG first";
      break;
    case Problem::webp:
      why = "it is a WebP picture; convert it to PNG first";
      break;
    case Problem::gif:
      why = "it is a GIF picture; convert it to PNG first";
      break;
    case Problem::notPng:
      why = "it is not a PNG picture";
      break;
    case Problem::cut:
      why = "the PNG is cut short";
      break;
    case Problem::badCrc:
      why = "the PNG is damaged (a checksum does not match)";
      break;
    case Problem::damaged:
      why = "the PNG is damaged";
      break;
    case Problem::unsupported:
      why = "the PNG holds a part this tool can not draw";
      break;
    case Problem::tooLarge:
      // A side of zero is reported as the same problem as a side that is too long, so the two are
      // parted here. A picture of 0 x 50 is called empty, since "larger than" would be untrue of
      // it. Width and height are used in this case alone.
      why = width == 0 || height == 0
                ? std::string("the PNG's picture is empty")
                : "the PNG's picture is " + std::to_string(width) + " x " + std::to_string(height) +
                      ", larger than " + std::to_string(PngReader::kMaxSide) + " x " +
                      std::to_string(PngReader::kMaxSide);
      break;
  }
  // The warning ends with what happens instead, because a picture that can not be used does not
  // stop the disc image from being made.
  return "Warning: the picture " + quoteName(path) + " can not be used: " + why +
         ". The disc's banner shows the game's name alone.";
}

std::string unknownRegionLine(const std::string& region) {
  return "The region " + quoteName(region) + " is none of usa, europe and japan.";
}

std::string patchNotFollowedLine(const std::string& patch) {
  return "The patch " + quoteName(patch) +
         " is not followed by a ROM; give it before the ROM it is for.";
}

namespace {

// An option in getopt's quotes; one that needs shell quoting to be shown safely has them.
std::string quotedOption(const std::string& option) {
  const std::string shown = quoteName(option);
  // A result equal to the option means that quoteName saw nothing to quote, so the plain quotes
  // are added here. Otherwise the name already has its quoting, and a second pair around it would
  // be misleading.
  return shown == option ? "'" + option + "'" : shown;
}

}  // namespace

std::string unrecognizedOptionLine(const std::string& option) {
  return "kovrelinjector: unrecognized option " + quotedOption(option);
}

std::string invalidOptionLine(char option) {
  // Parentheses matter in std::string(1, option), which is one copy of the character. With braces
  // it would be a string of two characters, the first of them the one with the value 1.
  return "kovrelinjector: invalid option -- " + quotedOption(std::string(1, option));
}

std::string ambiguousOptionLine(const std::string& option, const std::vector<std::string>& could) {
  // The option is the text as typed and goes through quotedOption, while the possibilities are put
  // between plain quotes as they are. They have to be names of the tool's own options, which need
  // no quoting.
  std::string line =
      "kovrelinjector: option " + quotedOption(option) + " is ambiguous; possibilities:";
  for (const std::string& name : could) {
    line += " '" + name + "'";
  }
  return line;
}

std::string optionTakesNoValueLine(const std::string& option) {
  // The name is put in without quotedOption, so pass the option's own name and not the text the
  // user typed with its value.
  return "kovrelinjector: option '" + option + "' doesn't allow an argument";
}

std::string regionNotAppliedLine() {
  return "Note: --region applies to disc images only; a DOL has no region.";
}

std::string bannerNotAppliedLine() {
  return "Note: --banner applies to disc images only; a DOL has no banner.";
}

std::string artNotAppliedLine() {
  return "Note: --art applies to disc images only; a DOL has no banner.";
}

// error counts only when the folder could not be made. When something else already has the name
// there is no system error to show, and the line says instead which kind of output is lost.
std::string outputFolderLine(const std::string& folder, bool notFolder, int error, bool disc) {
  const std::string start = "The output folder " + quoteName(folder);
  return notFolder ? start + " is not a folder. No " + outputNoun(disc) + " can be created."
                   : start + " could not be created." + reason(error);
}

std::string outputIsInputLine(const std::string& outname) {
  return quoteName(outname) + " is one of the input files." + cannotBeCreated(outname);
}

std::string outputIsDeviceLine(const std::string& outname) {
  return quoteName(outname) + " is a device, not a file." + cannotBeCreated(outname);
}

// Unlike the refusals around it, this line reports a failed system call, so it ends with the
// system's reason and does not repeat that the output can not be created.
std::string outputNotCreatedLine(const std::string& outname, int error) {
  return quoteName(outname) + " could not be created." + reason(error);
}

std::string outputIsStandardInputLine(const std::string& outname) {
  return quoteName(outname) + " is standard input, which this run reads." +
         cannotBeCreated(outname);
}

std::string outputHasMessagesLine(const std::string& outname) {
  // Writing the output here would mix it with text that is already in the same place. The advice
  // works because, with the name given by -o, the messages can go to the other stream from the
  // start.
  return quoteName(outname) +
         " is where this run's messages go, and some are there already; name it with -o, and "
         "they go to the other stream." +
         cannotBeCreated(outname);
}

std::string outputTakesBothStreamsLine(const std::string& outname) {
  return quoteName(outname) +
         " is where both standard output and standard error go, so this run's messages would "
         "go into it; send one of them elsewhere." +
         cannotBeCreated(outname);
}

std::string messagesNotWrittenLine(const std::string& stream, int error) {
  return "The messages could not be written to " + stream + "." + reason(error);
}

std::string pressEnterLine() {
  return "Press Enter to close this window.";
}

std::string tryHelpLine() {
  return "Try 'kovrelinjector --help'.";
}

std::string lookedInLine(const DataFilePlace& place, const std::string& folder, int error) {
  // An empty folder means that its path is not at hand; the sentence then still reads well with
  // the general words.
  const std::string here = folder.empty() ? "the current folder" : quoteName(folder);
  const std::string variable = kDataFileVariable;
  using Named = DataFilePlace::Named;
  // A relative name is taken from the current folder, which the user may not have in mind.
  const std::string at = quoteName(place.path) + (place.relative ? " in " + here : "");
  // What the user has to change: the option or the environment variable. For the default place
  // this would be the variable as well, but the sentences for that place do not use it.
  const std::string namer = place.named == Named::byOption ? "--kovrel" : variable;
  // ENOTDIR counts as missing too: a part of the path that should be a folder is something else,
  // so there is no such file, and the advice on where to look still helps.
  const bool missing = error == ENOENT || error == ENOTDIR;
  if (!missing) {
    // There, but of no use: where to look is not what is wrong.
    const std::string file = place.named == Named::byDefault
                                 ? std::string(DataFile::kName) + " in " + here
                                 : "The data file " + at + ", the file " + namer + " names,";
    // An error of 0 means that opening worked and the file had nothing in it. Any other value is a
    // failure to open something that is there, such as a lack of permission, and the reason is
    // shown.
    return file + (error == 0 ? " is empty." : " could not be opened." + reason(error));
  }
  if (place.named == Named::byDefault) {
    return std::string(DataFile::kName) + " was looked for in " + here +
           "; run kovrelinjector in the folder that holds it, or name the file with --kovrel "
           "FILE or with " +
           variable + ".";
  }
  // With --kovrel x/kovrel.bin, taken from the folder /roms, this reads "looked for at
  // x/kovrel.bin in /roms, the file --kovrel names; ". The advice after it depends on who named
  // the file, so that users are told to mend the setting they used.
  const std::string named =
      "The data file was looked for at " + at + ", the file " + namer + " names; ";
  if (place.named == Named::byOption) {
    return named + "give --kovrel the path of " + DataFile::kName + ".";
  }
  return named + "set " + variable + " to the path of " + DataFile::kName +
         ", or give --kovrel FILE.";
}

std::string cutNameLine(const std::string& name, const std::string& unused) {
  // For the answer "my game.iso", name is "my" and unused is "game.iso". The noun is taken from
  // the part that was kept, so the output is called a DOL, although the whole answer ended like a
  // disc image.
  return "Note: a name ends at white space; the " + outputNoun(name) + " is named " +
         quoteName(name) + ", and \"" + quoteName(unused) + "\" was not used.";
}

std::string romHeading(std::size_t number, std::size_t count, const std::string& rompath) {
  // Number is printed as it comes, so the caller counts from 1 and not from 0.
  return "ROM " + std::to_string(number) + " of " + std::to_string(count) + ": " +
         quoteName(rompath);
}

std::string madeEarlierLine(const std::string& outname) {
  return quoteName(outname) + " is a " + outputNoun(outname) + " made earlier in this run." +
         cannotBeCreated(outname);
}

std::string nameLine(NameStatus status) {
  switch (status) {
    case NameStatus::missing:
      return "No filename was entered. The DOL can not be created.";
    case NameStatus::tooLong:
      return "The filename is too long (at most 63 bytes). The DOL can not be created.";
    case NameStatus::nul:
      return "The filename holds a NUL byte, which no file name can hold. The DOL can not be "
             "created.";
    // A usable name needs no line, and the result is the empty string.
    case NameStatus::ok:
      break;
  }
  return {};
}

// The status says what went wrong and the stage says where. rompath is used when the ROM is to
// blame, and outname when the output is; both are quoted here.
std::string failureLine(const Failure& failure, const std::string& rompath,
                        const std::string& outname) {
  const Result& r = failure.result;
  switch (r.status) {
    case Status::truncated:
      // Relies on the order of Stage: everything up to chunk0 comes before the output is under
      // way, and what lies after it has the wording of an attempt that failed. A new stage has to
      // be put into the enumeration with this comparison in mind, and with the one in outcome.
      return failure.stage <= Stage::chunk0
                 ? kChunk0Error + outputNoun(outname) + " can not be created."
                 : kLaterChunkError + outputNoun(outname) + " has failed.";
    case Status::readError:
      // The stage decides which file could not be read: the ROM is read at romArea, and a read
      // error at another stage is put down to the data file.
      if (failure.stage == Stage::romArea) {
        return "The ROM file " + quoteName(rompath) + " could not be read." + reason(r.error);
      }
      return std::string("The data file ") + DataFile::kName + " could not be read." +
             reason(r.error);
    case Status::damaged:
      return romDamageLine(r.damage, rompath);
    // Leaves the switch for the line about writing at the end. A status of ok would get that line
    // too, so this function must be called for a real failure.
    case Status::writeError:
    case Status::ok:
      break;
  }
  return "There was an error writing " + quoteName(outname) + "." + cannotBeCreated(outname) +
         reason(r.error);
}

std::string inputIsPromptLine(const std::string& what, const std::string& path) {
  return "The " + what + " file " + quoteName(path) +
         " is standard input, where the name of the DOL would be asked for; name it with -o "
         "NAME or -d DIR.";
}

std::string dataFileNotRegularLine(const std::string& name) {
  return "The data file " + quoteName(name) +
         " is not a regular file (a FIFO, a device or a socket); it was not read.";
}

std::string streamIsInputLine(const std::string& stream, const std::string& path) {
  return stream + " is the input file " + quoteName(path) + "; nothing was written into it.";
}

std::string romRefusalLine(const RomInput& rom, const RomInput::Refusal& refusal,
                           const std::string& rompath) {
  // A negative number means that the ROM itself was refused; otherwise it is the place of the
  // patch in the list, from 0, and patchName turns it into the name to show.
  const bool ofPatch = refusal.patch >= 0;
  // The kind of archive comes from two places: rom.container() tells how the ROM was packed, while
  // the one a refused patch came in is kept in the refusal. Mixing them would call a patch in a
  // .zip by the ROM's container.
  return refusalLine(ofPatch ? rom.patchName(refusal.patch) : rompath, ofPatch,
                     ofPatch ? refusal.container : rom.container(), refusal, rompath);
}

std::string refusalLine(const std::string& name, bool ofPatch, Container container,
                        const RomRefusal& refusal, const std::string& rompath) {
  using Kind = RomRefusal::Kind;
  const std::string shown = quoteName(name);
  // Begins most of the sentences below, so each case adds a verb after it. The fields of the
  // refusal change their meaning with its kind: detail is the name of an archive's member in some
  // cases and a description of the file in others.
  const std::string file = (ofPatch ? "The patch file " : "The ROM file ") + shown;
  // The member an archive's refusal names.
  const std::string member = quoteName(refusal.detail);
  const std::string what = ofPatch ? "patch" : "ROM";
  switch (refusal.kind) {
    case Kind::readError:
      return file + " could not be read." + reason(refusal.error);
    // Here detail is a description that comes with its own article, so it is put in as it is. The
    // quoted member made from it would be wrong in this case.
    case Kind::otherArchive:
      return file + " is " + refusal.detail + "; unpack the " + what + " from it first.";
    // An archive within an archive. method describes the inner one, and detail is its name, which
    // may be missing; then "member, which is" is left out and the line reads "holds" and the
    // description.
    case Kind::nested:
      return file + " holds " + (refusal.detail.empty() ? "" : member + ", which is ") +
             refusal.method + "; unpack the " + what + " from it first.";
    case Kind::misnamed:
      return file + " is named as " + refusal.detail + ", but does not begin as one; it may be " +
             "damaged.";
    case Kind::zipThroughPipe:
      return file + " is a " + containerName(container) +
             ", which can not be read through a pipe; save it as a file first.";
    case Kind::damaged:
      // With a cause in damage, the line can say what is wrong with the content. Without one, the
      // fault lies in the container's own structure, and its kind is named instead.
      if (refusal.damage != Damage::none) {
        return damageLine(refusal.damage, file, what);
      }
      return file + " is a damaged or cut " + containerName(container) + ".";
    case Kind::noRom:
      return file + " is a " + containerName(container) + " with no " + what + " in it.";
    case Kind::severalRoms:
      return severalMembersLine(file + " is a " + containerName(container) + " with ", ofPatch,
                                refusal.names);
    case Kind::tooManyMembers:
      return file + " is a " + containerName(container) +
             " with too many members to look through (its " +
             (container == Container::sevenZip ? "header" : "directory") +
             " is larger than 1 MiB).";
    case Kind::password:
      return file + " is protected by a password; unpack the " + what +
             " from it with its password first.";
    case Kind::solidTooLarge:
      return file + " holds " + member +
             " in a solid block that needs more than 64 MiB to unpack it; unpack it first.";
    case Kind::encrypted:
      return file + " holds " + member + " encrypted; unpack it with its password first.";
    case Kind::method:
      return file + " holds " + member + " compressed with " + refusal.method +
             ", which this tool can not unpack; unpack it first.";
    case Kind::headerMethod:
      return file + " has its list of members compressed with " + refusal.method +
             ", which this tool can not unpack; unpack the " + what + " from it first.";
    case Kind::tooLarge:
      // A name in detail means that one member is too large; without one, the size is that of the
      // container as a whole.
      if (!refusal.detail.empty()) {
        return file + " holds " + member +
               ", which is larger than 64 MiB, too large for a Mega Drive ROM.";
      }
      return file + " is a " + containerName(container) +
             " larger than 64 MiB, too large to hold a Mega Drive " + what + ".";
    case Kind::isPatch:
      // The quoted name comes twice, the second time as the argument of --patch, so that this part
      // can be copied to a command line.
      return file + " is " + withArticle(refusal.method) +
             " patch, not a ROM; give it as --patch " + shown + " before the ROM it is for.";
    case Kind::otherSystem:
      return file + " is " + refusal.detail +
             ", not a Mega Drive / Genesis ROM; the emulator can not run it.";
    case Kind::notPatch:
      return file + " is not a patch of a kind this tool applies (IPS, BPS or UPS).";
    // The format's name is compared with the one patchFormatName gives for VCDIFF, because the
    // refusal carries text and no enumerator. xdelta3 is a known tool for that format; for the
    // rest the advice stays general.
    case Kind::otherPatch:
      return file + " is " + withArticle(refusal.method) +
             " patch, which this tool does not apply; apply it with " +
             (refusal.method == patchFormatName(PatchFormat::vcdiff) ? "xdelta3"
                                                                     : "a tool made for it") +
             " first.";
    // Expected is the CRC32 the patch asks for and actual is the one of the ROM at hand; swapping
    // them would send the user after the wrong ROM. Both are shown with eight digits, leading
    // zeros included, so that they can be compared with published lists.
    case Kind::wrongBase:
      return shown + " is made for a ROM with CRC32 " + hex(refusal.expected, 8) + "; " +
             quoteName(rompath) + " is " + hex(refusal.actual, 8) + ".";
    case Kind::patchDamaged:
      return patchDamageLine(refusal.problem, file);
    case Kind::noMemory:
      // Passes name and not shown, since noMemoryLine quotes it itself and would otherwise quote
      // it twice.
      return noMemoryLine(refusal.task, name, ofPatch, rompath);
    case Kind::none:
      break;
  }
  return {};
}

std::string takenFromNote(const std::string& rompath, const std::string& member) {
  // An archive may give no name for its content, as a gzip file can; the parentheses are then left
  // out with it.
  return "Note: the ROM was taken from " + quoteName(rompath) +
         (member.empty() ? "" : " (" + quoteName(member) + ")") + ".";
}

std::string layoutNote(Layout layout, const std::string& name, std::optional<std::uint64_t> size) {
  const std::string shown = quoteName(name);
  // The end of all three sentences below, full stop included. A size of 524288 gives "a plain ROM
  // of 524288 bytes.", and without a size it is just "a plain ROM."
  const std::string plain =
      "a plain ROM" + (size ? " of " + std::to_string(*size) + " bytes" : std::string()) + ".";
  switch (layout) {
    case Layout::smd:
      return "Note: " + shown + " is an interleaved SMD dump; it was converted to " + plain;
    case Layout::byteSwapped:
      return "Note: " + shown + " is byte-swapped; it was converted to " + plain;
    case Layout::copierHeader:
      return "Note: " + shown + " has a 512-byte copier header; it was removed, leaving " + plain;
    case Layout::plain:
      break;
  }
  return {};
}

std::string appliedNote(const RomInput::AppliedPatch& patch, const std::string& rompath) {
  // Names the patch file and, if it was packed, the member it came from in parentheses.
  const std::string from =
      quoteName(patch.name) + (patch.member.empty() ? "" : " (" + quoteName(patch.member) + ")");
  const std::string rom = quoteName(rompath);
  const std::string format = patchFormatName(patch.format);
  // The ROM given is already what this patch would make, so nothing was changed. One CRC32 is
  // enough here, as the patched ROM and the ROM at hand are the same.
  if (patch.alreadyApplied) {
    return "Note: " + from + " was already applied to " + rom + " (" + format + "; " + rom +
           " is the ROM it makes, CRC32 " + hex(patch.patchedCrc, 8) +
           "); the ROM was taken as it is.";
  }
  return "Note: " + from + " was applied to " + rom + " (" + format +
         (patch.checksBase
              ? "; made for this ROM, "
              : ", which can not tell whether it is made for this ROM; this ROM has ") +
         "CRC32 " + hex(patch.baseCrc, 8) + "; patched ROM CRC32 " + hex(patch.patchedCrc, 8) +
         ").";
}

std::string otherKindNote(const std::string& name, const std::string& kind) {
  return "Note: " + quoteName(name) + " is " + kind + "; a Mega Drive emulator may not run it.";
}

std::string checksumNote(const std::string& name, std::uint16_t given, std::uint16_t summed) {
  // Both numbers are 16 bits wide, hence four digits: a sum of 0x5A is shown as "005A" and lines
  // up with the other one.
  return "Note: the header of " + quoteName(name) + " gives the checksum " + hex(given, 4) +
         ", but its bytes sum to " + hex(summed, 4) +
         "; some games refuse to start when the two differ.";
}

std::string checksumFixNote(const std::string& name, const RomInput::ChecksumFix& fix) {
  using Outcome = RomInput::ChecksumFix::Outcome;
  // Each outcome but none gives a note, even when nothing was changed, so someone who asked for
  // --fix-checksum learns why the bytes stayed as they were. The value was is shown only for a
  // checksum that was replaced; now is the right one in both cases that have a checksum.
  switch (fix.outcome) {
    case Outcome::mended:
      return "Note: the header checksum of " + quoteName(name) + " was " + hex(fix.was, 4) +
             " and is now " + hex(fix.now, 4) +
             ", the sum of its words from 0x200 (--fix-checksum: bytes 0x18E and 0x18F changed).";
    case Outcome::right:
      return "Note: the header checksum of " + quoteName(name) + ", " + hex(fix.now, 4) +
             ", was right already; nothing was changed.";
    case Outcome::tooShort:
      return "Note: " + quoteName(name) +
             " is shorter than 0x200 bytes and has no checksum to mend; it was left as it is.";
    case Outcome::noHeader:
      return "Note: " + quoteName(name) +
             " has no Mega Drive header (SEGA at 0x100), so no checksum to mend; it was left as "
             "it is.";
    case Outcome::none:
      break;
  }
  return {};
}

std::string unpairedPatchNote(const std::string& patch, const std::string& rompath) {
  return "Note: " + quoteName(patch) + " beside " + quoteName(rompath) +
         " was not applied: a ROM named on its own takes only the patches named with it. Give -p " +
         quoteName(patch) +
         " before the ROM to apply it, or give the ROM's folder, where each ROM takes the patches "
         "of its name.";
}

std::string unpairedPictureNote(const std::string& picture, const std::string& rompath) {
  return "Note: " + quoteName(picture) + " beside " + quoteName(rompath) +
         " is not on the disc's banner: a ROM named on its own takes only the picture named with "
         "it. Give --banner " +
         quoteName(picture) +
         " to show it, or give the ROM's folder, where each ROM takes the picture of its name.";
}

// The notes follow the way of the ROM: where it was taken from, how its layout was changed, which
// patches went on, and last what is true of the result. Two names are in use, that of the file
// given and that of the member found inside it.
std::vector<std::string> romNotes(const RomInput& rom, const std::string& rompath) {
  std::vector<std::string> notes;
  const std::string& member = rom.memberName();
  if (rom.container() != Container::none) {
    notes.push_back(takenFromNote(rompath, member));
  }
  // What is said of the content names the member where there is one, since that is the thing that
  // was converted or looked at. The patches' notes keep to rompath.
  const std::string& name = member.empty() ? rompath : member;
  if (rom.layout() != Layout::plain) {
    // The layout is undone before any patch is applied, so the size given is that from before the
    // patches; the final size could differ and would make the sentence untrue.
    notes.push_back(layoutNote(rom.layout(), name, rom.unpatchedSize()));
  }
  for (const RomInput::AppliedPatch& patch : rom.applied()) {
    notes.push_back(appliedNote(patch, rompath));
  }
  if (!rom.otherKind().empty()) {
    notes.push_back(otherKindNote(name, rom.otherKind()));
  }
  // What is said of the ROM as it goes into the image, the patched one where a patch changed
  // it; a ROM its patches had made already goes in as it is, under its own name.
  const bool patched =
      std::any_of(rom.applied().begin(), rom.applied().end(),
                  [](const RomInput::AppliedPatch& patch) { return !patch.alreadyApplied; });
  // A single patch that was really applied is enough for the other name. If the one patch was
  // found to be in the ROM already, the ROM keeps its own name here.
  const std::string made = patched ? "the patched ROM" : name;
  // An empty line stands for no note, so the line is built first and added only if it has words;
  // the start problem below is handled in the same way.
  if (const std::string fixed = checksumFixNote(made, rom.checksumFix()); !fixed.empty()) {
    notes.push_back(fixed);
  }
  // Two conditions: there is a checksum to speak of, and it differs from the sum. The first has to
  // be tested before the second, as reading an empty optional is undefined.
  if (const std::optional<RomInput::HeaderChecksum> sum = rom.headerChecksum();
      sum && sum->given != sum->summed) {
    notes.push_back(checksumNote(made, sum->given, sum->summed));
  }
  if (const std::string line = startLine(rom.startProblem(), made); !line.empty()) {
    notes.push_back(line);
  }
  return notes;
}

// The first value of each Line tells a note, true, from a failure, false, and countSkipped relies
// on it. skip.rom is used just where another file is the cause, and skip.error for a folder that
// could not be read.
Line skipLine(const Skip& skip) {
  const std::string path = quoteName(skip.path);
  switch (skip.why) {
    case Skip::Why::notRom:
      return {true, "Note: skipped " + path + ", which is not a ROM."};
    case Skip::Why::notRegular:
      return {true, "Note: skipped " + path + ", which is not a regular file."};
    case Skip::Why::folder:
      return {true, "Note: skipped the folder " + path + "; give -r to take folders in folders."};
    case Skip::Why::linkToFolder:
      return {true, "Note: skipped " + path + ", a link to a folder, which is never followed."};
    case Skip::Why::lonePatch:
      return {true, "Note: skipped the patch " + path + ": no ROM beside it has its name."};
    case Skip::Why::lonePicture:
      return {true, "Note: skipped the picture " + path + ": no ROM beside it has its name."};
    case Skip::Why::otherPicture:
      return {true, "Note: skipped the picture " + path + ": " + quoteName(skip.rom) +
                        " has its picture already (its own NAME.png, else the first given)."};
    case Skip::Why::bannerPicture:
      return {true, "Note: skipped the picture " + path + ": " + quoteName(skip.rom) +
                        " has its picture already (--banner's)."};
    case Skip::Why::notInLine:
      return {true, "Note: skipped the patch " + path + ": it is not in the line of patches for " +
                        quoteName(skip.rom) +
                        " (NAME.ips, then NAME.ips1, NAME.ips2 and on, in one format)."};
    case Skip::Why::dataFile:
      return {true, "Note: skipped " + path + ", which is the data file."};
    case Skip::Why::dataFileCopy:
      return {true, "Note: skipped " + path + ", which by its name is a copy of the data file."};
    // The one cause that is not a choice to skip but a failure, which is why its line after the
    // switch carries false and the system's reason.
    case Skip::Why::unreadable:
      break;
  }
  return {false, "The folder " + path + " could not be read." + reason(skip.error)};
}

SkipCount countSkipped(const std::vector<Skip>& skips) {
  SkipCount count;
  for (const Skip& skip : skips) {
    // Asks skipLine for the flag and throws the text away, so the decision what is a note and what
    // is a failure is made in one place.
    if (!skipLine(skip).warning) {
      continue;  // a failure of the run, counted with the refused
    }
    // A link to a folder is counted with the folders, because that is how the user sees it.
    const bool folder = skip.why == Skip::Why::folder || skip.why == Skip::Why::linkToFolder;
    // The conditional picks one of two members and the increment changes that member itself; this
    // works because both have the same type.
    ++(folder ? count.folders : count.files);
  }
  return count;
}

std::string summaryLine(std::size_t made, std::size_t taken,
                        const std::vector<std::string>& refused, SkipCount skipped,
                        const std::optional<std::string>& outputDir, OutputKinds kinds) {
  // True for disc images alone; a run that made both kinds, or folders for Swiss, is dealt with
  // before this is asked.
  const bool disc = kinds == OutputKinds::discs;
  // Singular or plural follows the number of ROMs taken, not the number made: "0 of 1 ROM made
  // into a DOL" and "1 of 3 ROMs made into DOLs". A full line may read "2 of 3 ROMs made into DOLs
  // in out; refused: c.md; skipped: 1 file that is not a ROM and 2 folders."
  std::string line = std::to_string(made) + " of " + std::to_string(taken) +
                     (taken == 1 ? " ROM made into " : " ROMs made into ");
  // Has no singular, as two kinds of output take at least two ROMs.
  if (kinds == OutputKinds::both) {
    line += "DOLs and disc images";
  } else if (kinds == OutputKinds::swiss) {
    line += taken == 1 ? "a DOL with a banner" : "DOLs with banners";
  } else if (taken == 1) {
    line += "a " + outputNoun(disc);
  } else {
    line += disc ? "disc images" : "DOLs";
  }
  if (outputDir) {
    line += " in " + quoteName(*outputDir);
  }
  if (!refused.empty()) {
    // nameList shows five names at most, so a run with many refusals still ends in a short line.
    line += "; refused: " + nameList(refused);
  }
  const auto counted = [](std::size_t n, const char* one, const char* several) {
    return std::to_string(n) + (n == 1 ? one : several);
  };
  if (skipped.files > 0 || skipped.folders > 0) {
    line += "; skipped: ";
    if (skipped.files > 0) {
      line += counted(skipped.files, " file that is not a ROM", " files that are not ROMs");
    }
    if (skipped.folders > 0) {
      // The "and" is needed only if files were named before it; with folders alone the text goes
      // on straight after the colon.
      line += (skipped.files > 0 ? " and " : "") + counted(skipped.folders, " folder", " folders");
    }
  }
  return line + ".";
}

std::string progressText(std::size_t number, std::size_t count) {
  return "Making " + std::to_string(number) + " of " + std::to_string(count) + "...";
}

// Puts together what is said of one ROM, in a fixed order: version, warnings, notes, and at the
// very end one line with the result. The notes come in ready made, from romNotes or a caller's own
// list. The flag true marks warnings and notes, false the version and the result.
std::vector<Line> outcome(const Injection& done, const std::string& rompath,
                          const std::string& outname, const std::vector<std::string>& notes) {
  std::vector<Line> lines;
  if (done.header) {
    lines.push_back({false, versionLine(*done.header)});
  }
  // Only a DOL written whole is one that might have started.
  if (!done.failure && !done.dolFault.none()) {
    lines.push_back({true, dolFaultLine(done.dolFault)});
  }
  // The notes speak of the ROM as read, once it has been.
  if (!done.failure || done.failure->stage > Stage::romArea) {
    // These are kept back when the failure came at romArea or before, since they would then speak
    // of a ROM that was not read to its end. This comparison also relies on the order of Stage.
    for (const std::string& note : notes) {
      lines.push_back({true, note});
    }
  }
  if (done.romCut) {
    lines.push_back({true, kRomCut});
  }
  // Added in every case, so the result is never an empty list and its last line tells how the ROM
  // fared. A failure is marked false like a success; what sets it apart is done.failure and not
  // the flag.
  lines.push_back(
      {false, done.failure ? failureLine(*done.failure, rompath, outname) : successLine(outname)});
  return lines;
}

}  // namespace kovrel::messages
