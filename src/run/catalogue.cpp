/*
 * Builds a list of what the program can print: for each situation a description, the lines shown
 * then, a flag that goes with standard error, and the exit status as text. The lines are not typed
 * here but come from the functions that word them, called with placeholder values, so a change of
 * wording there shows up here by itself. refusalOf and the small lambdas of catalogue() prepare
 * the structures those functions take; one long initializer list then calls them in roughly the
 * order of a run. Nothing is read, written or kept between calls.
 */
#include "run/catalogue.h"

#include <cerrno>

namespace kovrel::messages {

namespace {

// Fills the text, name, number and error fields whatever the kind, so that a line which prints one
// of them has a value to show and the caller need not know which fields a kind uses. Callers then
// overwrite the one or two fields that change the wording. `problem` is not set here: patchProblem
// sets it for damaged patches.
RomRefusal refusalOf(RomRefusal::Kind kind) {
  RomRefusal refusal;
  refusal.kind = kind;
  refusal.error = kAnyError;
  refusal.detail = "<member>";
  refusal.method = "<method>";
  // Two names, because a refusal for several ROMs needs more than one to list. Two also stay under
  // the five after which such a line goes on with `and N more`, so the list is shown in full.
  refusal.names = {"<member>", "<member>"};
  // The expected and actual values differ in every digit, so a line that had the two the wrong way
  // round could be told from a right one. Neither has a leading zero, so both show at their full
  // eight digits.
  refusal.expected = 0x1A2B3C4D;
  refusal.actual = 0x5E6F7A8B;
  return refusal;
}

}  // namespace

// Makes the whole list anew on each call and returns it by value. An entry is written as
// situation, lines, flag, status, and the compiler does not check that the list is complete: a
// message or enumerator added elsewhere appears only when a call for it is added here. Where one
// situation has several wordings, its entry holds one call for each, with arguments chosen to
// bring out the difference.
std::vector<Entry> catalogue() {
  using Kind = RomRefusal::Kind;
  // Names in angle brackets stand for what the user's own files would be called. The lambdas below
  // capture `path` and `patch` by reference, which holds because they are called only inside this
  // function, while these strings still exist; none of them may be returned or stored.
  const std::string path = "<path>";
  const std::string patch = "<patch>";
  const std::string name = "<name>";
  const std::string folder = "<folder>";
  // The ending is real, unlike the rest of the placeholder, because the functions that word output
  // messages tell a disc image from a DOL by it. Passing `name` and then `discName` to the same
  // function thus gives both wordings; without `.iso` the two would read alike.
  const std::string discName = "<name>.iso";
  // Words a refusal of the ROM itself: the second argument is false, and the path serves both as
  // the refused file and as the ROM it concerns. ZIP is the default container, so a line for
  // 7-Zip, gzip or a plain file has to pass its own, as the entry for a patch given as a ROM does
  // with Container::none.
  const auto rom = [&path](const RomRefusal& refusal, Container container = Container::zip) {
    return refusalLine(path, false, container, refusal, path);
  };
  // The same refusal seen from a patch: true marks the refused file as a patch, and the last
  // argument names the ROM it was meant for. One RomRefusal can go through either lambda, which is
  // how the archive lines are shown for `The patch file` too.
  const auto ofPatch = [&patch, &path](const RomRefusal& refusal,
                                       Container container = Container::zip) {
    return refusalLine(patch, true, container, refusal, path);
  };
  const auto kind = [](Kind k) { return refusalOf(k); };
  // Replaces only `detail`; the other fields keep refusalOf's values. An empty string is a case of
  // its own: `tooLarge` is listed once with `<member>` and once with "", for a file that has no
  // member to name.
  const auto with = [](Kind k, std::string detail) {
    RomRefusal refusal = refusalOf(k);
    refusal.detail = std::move(detail);
    return refusal;
  };
  // The kind is fixed, since only the member names vary here. They carry real endings because the
  // wording depends on them: a `.md` beside an `.ips` is a different case from two members that
  // are both patches.
  const auto members = [](std::vector<std::string> names) {
    RomRefusal refusal = refusalOf(Kind::severalRoms);
    refusal.names = std::move(names);
    return refusal;
  };
  // Mind which field takes what: `method` carries the kind of the inner archive, such as `a ZIP
  // archive`, and `detail` the member's name, though elsewhere `detail` holds the kind of file. An
  // empty member is allowed and stands for a gzip file that keeps no name.
  const auto nested = [](std::string inner, std::string member) {
    RomRefusal refusal = refusalOf(Kind::nested);
    refusal.method = std::move(inner);
    refusal.detail = std::move(member);
    return refusal;
  };
  // One refusal kind covers all damaged patches, and `problem` picks the wording. The entry for
  // damaged patches calls this once for each of the five problems it shows.
  const auto patchProblem = [](PatchOutcome::Problem problem) {
    RomRefusal refusal = refusalOf(Kind::patchDamaged);
    refusal.problem = problem;
    return refusal;
  };
  // The format reaches the message as text in `method`, not as the enumerator. Used for a patch
  // given as a ROM and for a patch of a format that is not applied, hence the kind as a parameter.
  const auto format = [](Kind k, PatchFormat f) {
    RomRefusal refusal = refusalOf(k);
    refusal.method = patchFormatName(f);
    return refusal;
  };
  // Sets `rom` and `error` for every reason, though `rom` matters to a patch passed over for a ROM
  // and `error` to a folder that could not be read. Only the text of skipLine's result is kept, so
  // the flag and the status must be written by hand in the entry. That is why `unreadable`, a
  // failure of the run, has an entry apart from the files merely passed over.
  const auto skip = [](Skip::Why why, std::string file) {
    Skip skipped;
    skipped.why = why;
    skipped.path = std::move(file);
    skipped.rom = "<rom>";
    skipped.error = kAnyError;
    return skipLine(skipped).text;
  };
  // A BPS patch stores the checksums of the ROM it was made for and of its result, so this sample
  // has `checksBase` on and both values filled in. The two samples below are copies of it with the
  // differing fields changed.
  RomInput::AppliedPatch applied;
  applied.name = patch;
  applied.format = PatchFormat::bps;
  applied.checksBase = true;
  applied.baseCrc = 0x1A2B3C4D;
  applied.patchedCrc = 0x5E6F7A8B;
  // IPS holds no checksum of its base, so the note has to be worded without that check. The
  // checksums copied from the BPS sample stay in the structure; `checksBase` being false is what
  // marks them as not to be relied on.
  RomInput::AppliedPatch ips = applied;
  ips.format = PatchFormat::ips;
  ips.checksBase = false;
  // Copied from the BPS sample, not from the IPS one: finding that a ROM is already patched needs
  // the checksum of the result, which an IPS patch does not carry.
  RomInput::AppliedPatch already = applied;
  already.alreadyApplied = true;
  using Why = StartProblem::Why;
  // The vector matters only to the two reasons that concern it, so the others leave it at 0. The
  // values given fit their reasons: 0x201 is odd, and 0x500000 is even but 5 MiB up, past the 4
  // MiB a cartridge normally occupies.
  const auto start = [&path](Why why, std::uint32_t vector = 0) {
    return startLine({why, vector}, path);
  };
  // Only `what` is set, since a header cut short gives no section or range to report.
  DolHeader::Fault cut;
  cut.what = DolHeader::Fault::What::cut;
  // The range begins at 0x81800000, which is 0x80000000 plus 24 MiB, the first address after the
  // GameCube's main memory, and runs 0x100 bytes from there. It therefore lies wholly outside.
  DolHeader::Fault outside{DolHeader::Fault::What::outside, 7, 0x81800000, 0x81800100};
  // These two numbers are positions in the file, not memory addresses as in the faults around it:
  // 0x100 up to 0x500000, or 5 MiB.
  DolHeader::Fault pastFile{DolHeader::Fault::What::pastFile, 0, 0x00000100, 0x00500000};
  // `kBss` takes the place of a section number, so that the line can speak of the bss instead of a
  // numbered section. The range is the lowest 256 bytes of memory.
  DolHeader::Fault bss{DolHeader::Fault::What::outside, DolHeader::kBss, 0x80000000, 0x80000100};
  DolHeader::Fault entry{DolHeader::Fault::What::entryOutside, 0, 0x80000000, 0x80000000};
  DolHeader::Fault disc{DolHeader::Fault::What::outside, 0, 0x81100000, 0x81300000};
  // Exit statuses are text because not every entry has one number: an empty string marks lines
  // that do not settle the status, and the end of a batch gives `0 or 1`.
  const std::string one = "1";
  const std::string zero = "0";

  // Order is part of the content. Several descriptions point at their neighbours: `the four above`
  // counts the entries before the banner line, `the two above` means the two kinds of command line
  // error, and others begin with `then`. Some also count lines inside their entry, such as `the
  // fifth` for romDamageLine, which is `plainTooLarge`. Inserting or moving an entry or a line
  // means checking these words again.
  return {
      {"`--help`, `-h` (`/?` on Windows), anywhere before `--`: the usage text",
       {usage("").front()},
       false,
       zero},
      {"`--version`", version(), false, zero},
      {"standard output or standard error is one of the input files, before any other line "
       "(on the other stream; nothing where both are inputs)",
       {streamIsInputLine("Standard output", path), streamIsInputLine("Standard error", path)},
       true,
       one},
      {"an output named with `-o` or `-d` is the file both standard output and standard error "
       "are open on (`-o out.dol >out.dol 2>&1`), before any other line but the one above (so "
       "it goes into that file; no image was written)",
       {outputTakesBothStreamsLine(name), outputTakesBothStreamsLine(discName)},
       false,
       one},
      {"always, first (but for the four above)", {bannerLine()}, false, ""},
      {"a word that begins with `-` and is no option, before anything is opened (standard "
       "error)",
       {unrecognizedOptionLine("<option>"), invalidOptionLine('x'),
        ambiguousOptionLine("--out", {"--output", "--output-dir"}),
        optionTakesNoValueLine("--recursive")},
       true,
       one},
      {"the command line's words that do not go together, or lack their value (standard error)",
       {outputWithOutputDirLine(),
        discWithoutOutputDirLine(),
        discWithOutputLine(),
        swissWithoutOutputDirLine(),
        swissWithOutputLine(),
        swissWithDiscLine(),
        outputWithSeveralLine(3),
        outputOptionLine(),
        outputDirOptionLine(),
        patchOptionLine(),
        regionOptionLine(),
        unknownRegionLine("<region>"),
        bannerOptionLine(),
        artOptionLine(),
        artNotFolderLine("<dir>"),
        artKindOptionLine(),
        kovrelOptionLine(),
        artKindWithoutArtLine(),
        bannerWithSeveralLine(3),
        patchNotFollowedLine(patch),
        patchBeforeFolderLine(patch, folder),
        patchBeforeDataFileLine(patch, "kovrel.bin")},
       true,
       one},
      {"after either of the two above, on standard error", {tryHelpLine()}, true, ""},
      {"no ROM argument", {noArgumentsLine()}, false, one},
      {"then, on standard error", {tryHelpLine()}, true, ""},
      {"a disc image's banner: the picture it shows (`--banner`, `NAME.png` beside the ROM, or "
       "`--art`), or why it can not (standard error)",
       [] {
         using Problem = PngReader::Problem;
         // A lambda called on the spot lets a loop add lines inside the initializer list. The
         // first refusals pass Problem::none: the picture's content is not at fault, and the last
         // argument, the error, gives the reason instead.
         std::vector<std::string> lines = {
             pictureUsedLine("<picture>"),
             pictureRefusedLine("<picture>", Problem::none, 0, 0, kAnyError),
             pictureRefusedLine("<picture>", Problem::none, 0, 0, kNotRegularFile)};
         // The eight problems that need nothing but the picture's name, so size and error stay 0.
         // `none` and `tooLarge` are left out because they depend on the other arguments. The list
         // is written by hand, so a new problem has to be added to it.
         for (const Problem p :
              {Problem::jpeg, Problem::webp, Problem::gif, Problem::notPng, Problem::cut,
               Problem::badCrc, Problem::damaged, Problem::unsupported}) {
           lines.push_back(pictureRefusedLine("<picture>", p, 0, 0, 0));
         }
         // Shown twice because the size changes the line: once with 10000 by 10000, once with 0 by
         // 0, where there is no size to give.
         lines.push_back(pictureRefusedLine("<picture>", Problem::tooLarge, 10000, 10000, 0));
         lines.push_back(pictureRefusedLine("<picture>", Problem::tooLarge, 0, 0, 0));
         return lines;
       }(),
       true, ""},
      {"`--region` given, for the first output of the run that is a DOL (standard error)",
       {regionNotAppliedLine()},
       true,
       ""},
      {"`--banner` or `--art` given, for the first output of the run that is a DOL (standard "
       "error)",
       {bannerNotAppliedLine(), artNotAppliedLine()},
       true,
       ""},
      {"a file of a folder passed over (standard error)",
       {skip(Skip::Why::notRom, path), skip(Skip::Why::notRegular, path),
        skip(Skip::Why::folder, folder), skip(Skip::Why::linkToFolder, path),
        skip(Skip::Why::dataFile, path), skip(Skip::Why::dataFileCopy, path),
        skip(Skip::Why::lonePatch, patch), skip(Skip::Why::lonePicture, "<picture>"),
        skip(Skip::Why::otherPicture, "<picture>"), skip(Skip::Why::bannerPicture, "<picture>"),
        skip(Skip::Why::notInLine, patch)},
       true,
       ""},
      {"a folder that cannot be listed (the rest goes on)",
       {skip(Skip::Why::unreadable, folder)},
       false,
       one},
      {"folders with no ROM", {noRomInFoldersLine()}, false, one},
      {"the data file the only file named", {onlyDataFileLine()}, false, one},
      {"a ROM, patch, picture or `kovrel.bin` is standard input (`/dev/stdin`), where a name "
       "would be asked for",
       {inputIsPromptLine("ROM", path)},
       false,
       one},
      {"the machine has not the memory to look through the files and folders given, or for "
       "the rest of the run outside any one ROM",
       {planNoMemoryLine(), runNoMemoryLine()},
       false,
       one},
      {"`-d` names a file (without `--disc`, with it), or a folder that cannot be made",
       {outputFolderLine("<dir>", true, 0, false), outputFolderLine("<dir>", true, 0, true),
        outputFolderLine("<dir>", false, kAnyError, false)},
       false,
       one},
      {"the data file missing, unreadable or empty", {notFoundLine()}, false, one},
      {"then, on standard error: kovrel.bin missing in the current folder, at the file "
       "`--kovrel` names (a name taken from the current folder), or at the file `KOVREL_BIN` "
       "names (one from a root); or there, but empty or not to be opened",
       {lookedInLine({}, folder, ENOENT),
        lookedInLine({DataFilePlace::Named::byOption, path, true}, folder, ENOENT),
        lookedInLine({DataFilePlace::Named::byEnvironment, path, false}, folder, ENOENT),
        lookedInLine({}, folder, 0), lookedInLine({}, folder, kAnyError),
        lookedInLine({DataFilePlace::Named::byOption, path, true}, folder, 0),
        lookedInLine({DataFilePlace::Named::byEnvironment, path, false}, folder, kAnyError)},
       true,
       ""},
      {"no file handle left to open the data file with",
       {dataFileNotOpenedLine(path, kAnyError)},
       false,
       one},
      {"the data file is a FIFO, a device or a socket", {dataFileNotRegularLine(path)}, false, one},
      {"the data file is a folder", {dataFileFolderLine(path)}, false, one},
      {"before each ROM, when there are several (the counter only on a terminal's standard "
       "error)",
       {romHeading(2, 3, path), progressText(2, 3)},
       false,
       ""},
      {"the ROM or a patch cannot be opened, or names a device (Windows)",
       {openLine("ROM", path, false, kAnyError), openLine("ROM", path, true, 0),
        openLine("patch", patch, false, kAnyError), openLine("patch", patch, true, 0)},
       false,
       one},
      {"a file of a folder that is no longer a regular file in its turn",
       {notRegularLine("ROM", path), notRegularLine("patch", patch)},
       false,
       one},
      {"an archive the tool does not unpack (`a RAR archive`, `an xz file`, `a bzip2 file`, `a "
       "Zstandard file`, `an LZ4 file`, `a tar archive`, `an lzip file`, `a compress (.Z) file`, "
       "`an LZMA file`)",
       {rom(with(Kind::otherArchive, "a RAR archive"))},
       false,
       one},
      {"an archive or compressed file inside a ZIP, 7-Zip or gzip file, of any kind above (`a "
       "ZIP archive`, `a 7-Zip archive`, `a gzip file` too): one level is unpacked, no more; "
       "the second line for a gzip file that keeps no name",
       {rom(nested("a ZIP archive", "<member>")), rom(nested("an xz file", ""), Container::gzip),
        ofPatch(nested("a ZIP archive", "<member>"))},
       false,
       one},
      {"a ZIP or 7-Zip archive read through a pipe",
       {rom(kind(Kind::zipThroughPipe)), rom(kind(Kind::zipThroughPipe), Container::sevenZip)},
       false,
       one},
      {"an archive's directory or header, or a gzip header, cut or damaged",
       {rom(kind(Kind::damaged)), rom(kind(Kind::damaged), Container::sevenZip),
        rom(kind(Kind::damaged), Container::gzip)},
       false,
       one},
      {"a file named as an archive (`.zip`, `.7z`, `.gz`, `.rar`, `.xz`, `.bz2`, `.zst`, `.lz4`, "
       "`.tar`, `.tgz`, `.lz`, `.Z`, `.lzma` and the like) whose bytes are no archive at all: "
       "damaged at its start",
       {rom(with(Kind::misnamed, "a ZIP archive")), ofPatch(with(Kind::misnamed, "a gzip file"))},
       false,
       one},
      {"no ROM, or several, in the archive (at most five names, then `and N more`); members "
       "named as patches (`.ips`, `.bps`, `.ups`) are called patches",
       {rom(kind(Kind::noRom)), rom(kind(Kind::severalRoms)),
        rom(members({"<member>.md", "<member>.ips"})),
        rom(members({"<member>.ips", "<member>.ips1"}))},
       false,
       one},
      {"a directory or header over 1 MiB",
       {rom(kind(Kind::tooManyMembers)), rom(kind(Kind::tooManyMembers), Container::sevenZip)},
       false,
       one},
      {"an encrypted member, or a 7-Zip archive with a password",
       {rom(kind(Kind::encrypted)), rom(kind(Kind::password), Container::sevenZip)},
       false,
       one},
      {"a method the tool does not unpack (Deflate64 in a ZIP; PPMd, BZip2, BCJ and the rest "
       "in a 7-Zip archive)",
       {rom(kind(Kind::method)), rom(kind(Kind::headerMethod), Container::sevenZip)},
       false,
       one},
      {"a 7-Zip member past the first 64 MiB of its solid block, or behind a dictionary and a "
       "block both over 64 MiB",
       {rom(kind(Kind::solidTooLarge), Container::sevenZip)},
       false,
       one},
      {"over 64 MiB", {rom(kind(Kind::tooLarge)), rom(with(Kind::tooLarge, ""))}, false, one},
      {"a file of another system (a NES, Nintendo 64, Game Boy, Game Boy Color or Game Boy "
       "Advance ROM, a Mega-CD, CD or DVD, or CHD image, a cue sheet), or a PNG picture",
       {rom(with(Kind::otherSystem, "a NES ROM")), rom(with(Kind::otherSystem, "a PNG picture"))},
       false,
       one},
      {"a patch given as a ROM",
       {rom(format(Kind::isPatch, PatchFormat::bps), Container::none)},
       false,
       one},
      {"a patch for another ROM (BPS, UPS)", {ofPatch(kind(Kind::wrongBase))}, false, one},
      {"a damaged patch",
       {ofPatch(patchProblem(PatchOutcome::Problem::cut)),
        ofPatch(patchProblem(PatchOutcome::Problem::checksum)),
        ofPatch(patchProblem(PatchOutcome::Problem::outOfRange)),
        ofPatch(patchProblem(PatchOutcome::Problem::result)),
        ofPatch(patchProblem(PatchOutcome::Problem::tooLarge))},
       false,
       one},
      {"a patch of a format the tool does not apply (PPF, APS and bsdiff like the second)",
       {ofPatch(format(Kind::otherPatch, PatchFormat::vcdiff)),
        ofPatch(format(Kind::otherPatch, PatchFormat::ppf)), ofPatch(kind(Kind::notPatch))},
       false,
       one},
      {"a patch's archive: the ROM's archive lines, with `The patch file`",
       {ofPatch(kind(Kind::severalRoms))},
       false,
       one},
      {"a ROM named on its own with `NAME.ips`, `NAME.bps` or `NAME.ups` beside it that it was not "
       "given, before the name is asked for; `NAME.png`, with the ROM's notes, for a disc image "
       "that shows no other picture (standard error)",
       {unpairedPatchNote(patch, path), unpairedPictureNote("<picture>", path)},
       true,
       ""},
      {"the machine has not the memory to read or unpack the ROM or a patch, apply a patch, set "
       "the checksum, or make the output (the batch goes on to the next ROM)",
       [&] {
         using Task = RomRefusal::Task;
         // Captures by reference, unlike the picture lambda above, because it uses `path` and
         // `patch`. It yields eight lines: three for the ROM, three for the patch and two for
         // making the output.
         std::vector<std::string> lines;
         // The tasks that can run out of memory on the ROM itself. Task::patch is not among them:
         // applying is reported against the patch, in the lines after the loop, which in turn have
         // no checksum task.
         for (const Task task : {Task::read, Task::unpack, Task::checksum}) {
           lines.push_back(noMemoryLine(task, path, false, path));
         }
         // For a patch the flag is true and the last argument is still the ROM, so that the line
         // can name both the file that failed and the ROM it was for.
         lines.push_back(noMemoryLine(Task::read, patch, true, path));
         lines.push_back(noMemoryLine(Task::unpack, patch, true, path));
         lines.push_back(noMemoryLine(Task::patch, patch, true, path));
         lines.push_back(makeNoMemoryLine(path, false));
         lines.push_back(makeNoMemoryLine(path, true));
         return lines;
       }(),
       false, one},
      {"asking for the name", {promptLine()}, false, ""},
      {"input ends before a name, or the name is over 63 bytes or holds a NUL byte",
       {nameLine(NameStatus::missing), nameLine(NameStatus::tooLong), nameLine(NameStatus::nul)},
       false,
       one},
      {"a name cut at white space (standard error)",
       {cutNameLine(name, "<rest>"), cutNameLine(discName, "<rest>")},
       true,
       ""},
      {"the name reaches an input, a DOL made earlier in the run, a terminal, or a device "
       "(Windows), or "
       "cannot be created (a disc image's name, `.iso` or `.gcm`, says disc image)",
       {outputIsInputLine(name), madeEarlierLine(name), outputIsDeviceLine(name),
        outputNotCreatedLine(name, kAnyError), outputIsInputLine(discName),
        madeEarlierLine(discName), outputIsDeviceLine(discName)},
       false,
       one},
      {"the name reaches the file standard input is open on (`/dev/stdin`), or a name typed at "
       "the prompt reaches the file standard output or standard error is open on, where the "
       "messages have gone already (a name given with `-o` or `-d` has them sent to the other "
       "stream instead)",
       {outputIsStandardInputLine(name), outputHasMessagesLine(name),
        outputIsStandardInputLine(discName), outputHasMessagesLine(discName)},
       false,
       one},
      {"after reading the template's header: the emulator's version and the GameCube side's, "
       "from its bytes 12 to 15",
       {versionLine(DataFile::Header{{}, {1, 0}, {1, 0}})},
       false,
       ""},
      {"a DOL written whole that a console could not start (standard error)",
       {dolFaultLine(cut), dolFaultLine(outside), dolFaultLine(bss), dolFaultLine(pastFile),
        dolFaultLine(entry), dolFaultLine(disc)},
       true,
       ""},
      {"what was done to get the plain ROM, and what it is (standard error)",
       {takenFromNote(path, "<member>"), layoutNote(Layout::smd, path, 524288),
        layoutNote(Layout::byteSwapped, path, 524288),
        layoutNote(Layout::copierHeader, path, 524288), appliedNote(applied, path),
        appliedNote(ips, path), appliedNote(already, path), otherKindNote(path, "a 32X ROM"),
        checksumNote(path, 0x1234, 0x8000), checksumNote("the patched ROM", 0x1234, 0x8000),
        checksumFixNote(path, {RomInput::ChecksumFix::Outcome::mended, 0x1234, 0x8000}),
        checksumFixNote(path, {RomInput::ChecksumFix::Outcome::right, 0x8000, 0x8000}),
        checksumFixNote(path, {RomInput::ChecksumFix::Outcome::tooShort, 0, 0}),
        checksumFixNote(path, {RomInput::ChecksumFix::Outcome::noHeader, 0, 0})},
       true,
       ""},
      {"a ROM a Mega Drive could not start (standard error)",
       {start(Why::empty), start(Why::tooShort), start(Why::text), start(Why::webPage),
        start(Why::oddVector, 0x201), start(Why::vectorOutside, 0x500000)},
       true,
       ""},
      {"a ROM larger than 4 MiB (standard error)", {romCutLine()}, true, ""},
      {"`kovrel.bin` too short in its header or chunk 0 (for a DOL, for a disc image)",
       {failureLine({Stage::chunk0, {Status::truncated, 0}}, path, name),
        failureLine({Stage::chunk0, {Status::truncated, 0}}, path, discName)},
       false,
       one},
      {"`kovrel.bin` too short in chunk 1 or 2 (for a DOL, for a disc image)",
       {failureLine({Stage::chunk1, {Status::truncated, 0}}, path, name),
        failureLine({Stage::chunk1, {Status::truncated, 0}}, path, discName)},
       false,
       one},
      {"reading `kovrel.bin`, or the ROM, fails midway",
       {failureLine({Stage::chunk1, {Status::readError, kAnyError}}, path, name),
        failureLine({Stage::romArea, {Status::readError, kAnyError}}, path, name)},
       false,
       one},
      {"an archive's member found damaged as it is read (in a pipe, after the prompt); the fifth "
       "for a ROM in no archive read whole (out of a pipe, in a copier's layout, or with "
       "`--fix-checksum`)",
       {romDamageLine(Damage::unpack, path), romDamageLine(Damage::checksum, path),
        romDamageLine(Damage::size, path), romDamageLine(Damage::tooLarge, path),
        romDamageLine(Damage::plainTooLarge, path), romDamageLine(Damage::cutBlock, path)},
       false,
       one},
      {"another program wrote to the ROM file while a patched run read it from its mapping",
       {romDamageLine(Damage::changed, path)},
       false,
       one},
      {"writing, flushing or closing the output fails (a DOL, a disc image)",
       {failureLine({Stage::chunk2, {Status::writeError, kAnyError}}, path, name),
        failureLine({Stage::chunk2, {Status::writeError, kAnyError}}, path, discName)},
       false,
       one},
      {"success (a DOL or a disc image; with `--swiss`, the DOL and its banner)",
       {successLine(name),
        swissSuccessLine("<dir>/<name>/default.dol", "<dir>/<name>/opening.bnr")},
       false,
       zero},
      {"the end of a batch (a folder, or `-d`); each part only when it has something to say",
       {summaryLine(12, 14, {"<rom>", "<rom>"}, {5, 2}, std::string("<dir>"), OutputKinds::dols),
        summaryLine(1, 1, {}, {1, 0}, std::nullopt, OutputKinds::discs),
        summaryLine(3, 3, {}, {}, std::nullopt, OutputKinds::both),
        summaryLine(2, 2, {}, {}, std::string("<dir>"), OutputKinds::swiss),
        summaryLine(0, 1, {"<rom>"}, {}, std::nullopt, OutputKinds::swiss)},
       false,
       "0 or 1"},
      {"a line that cannot be written (a full disk, a closed pipe): the image is finished, then, "
       "on standard error",
       {messagesNotWrittenLine("standard output", kAnyError)},
       true,
       one},
      {"a run in a console window of its own (Windows), at the very end",
       {pressEnterLine()},
       false,
       ""},
  };
}

}  // namespace kovrel::messages
