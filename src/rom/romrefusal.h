// Why the ROM layer will not take a file, decided before anything is written, whichever of its
// stages finds it: the container, the copier layout, what the file is, or a patch.
#ifndef KOVRELINJECTOR_ROMREFUSAL_H
#define KOVRELINJECTOR_ROMREFUSAL_H

#include <cstdint>
#include <string>
#include <vector>

#include "rom/patch/patch.h"
#include "rom/stream.h"

namespace kovrel {

// What holds the content of a file: nothing (the file itself), a ZIP or 7-Zip archive's one
// member, or a gzip file.
enum class Container { none, zip, gzip, sevenZip };

struct RomRefusal {
  enum class Kind {
    none,
    readError,       // error
    otherArchive,    // detail: what it is, as "a 7-Zip archive"
    nested,          // detail: the member (empty for a gzip file that keeps no name);
                     // method: what the member is, as "a ZIP archive"
    misnamed,        // detail: the archive its name says it is, as "a ZIP archive"; it is none
    zipThroughPipe,  // a ZIP's directory, a 7-Zip header: at the end, out of a pipe's reach
    damaged,         // damage, or Damage::none for an archive's own structure
    noRom,
    severalRoms,     // names
    encrypted,       // detail: the member
    method,          // detail: the member; method: the method's name
    headerMethod,    // a 7-Zip header packed by the method named in `method`
    tooLarge,        // detail: the member, or empty for the file itself
    tooManyMembers,  // a ZIP whose directory, a 7-Zip whose header, is past the reader's bound
    password,        // a 7-Zip archive whose data or header is encrypted
    solidTooLarge,   // a 7-Zip member past 64 MiB of its solid block, or behind a larger window
    isPatch,         // a patch given as a ROM; method: its format's name
    otherSystem,     // detail: what the file is, as "a NES ROM"
    // Of the patch numbered `patch`; the kinds above may be about it too.
    notPatch,      // no patch of any known format
    otherPatch,    // method: the format's name, which is not applied
    wrongBase,     // made for another ROM: expected, actual
    patchDamaged,  // problem
    noMemory,      // task: what the layer was doing when the machine had no more memory to give
  };
  // What a refusal for want of memory was about.
  enum class Task { read, unpack, patch, checksum };
  Kind kind = Kind::none;
  std::string detail;
  std::string method;
  std::vector<std::string> names;
  Damage damage = Damage::none;
  int error = 0;
  int patch = -1;                         // which patch it is about; -1 for the ROM
  Container container = Container::none;  // the patch's, for a refusal of its container
  PatchOutcome::Problem problem = PatchOutcome::Problem::none;
  std::uint32_t expected = 0;
  std::uint32_t actual = 0;
  Task task = Task::read;
  bool none() const { return kind == Kind::none; }
  static RomRefusal from(const ReadResult& failed) {
    RomRefusal refusal;
    refusal.kind = failed.damage != Damage::none ? Kind::damaged : Kind::readError;
    refusal.damage = failed.damage;
    refusal.error = failed.error;
    return refusal;
  }
  static RomRefusal readFailure(int error) { return from({0, error}); }
};

}  // namespace kovrel

#endif
