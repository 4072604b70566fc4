// Which of an archive's members is the ROM, by its name alone: the same choice for a ZIP and a
// 7-Zip archive.
#ifndef KOVRELINJECTOR_MEMBERCHOOSER_H
#define KOVRELINJECTOR_MEMBERCHOOSER_H

#include <string>
#include <string_view>
#include <vector>

namespace kovrel {

// Whether a member of this name may be the ROM: not a folder, nothing macOS adds, and
// nothing plainly of another kind (texts, pictures, checksums).
bool mayBeRomMember(std::string_view name);

// Whether a member's name says it is a patch: NAME.ips, .bps or .ups, or one numbered after
// them (NAME.ips1), in any case. Such a member is still a candidate for the ROM, told apart by
// its content; the name only says what a refusal calls it.
bool namesPatchMember(std::string_view name);

// Of an archive's members (ZIP's or 7-Zip's), the one that may be the ROM, by its name; with
// several, their names are in `candidates`.
template <typename Problem, typename Member>
Problem chooseRom(const std::vector<Member>& members, const Member*& chosen,
                  std::vector<std::string>& candidates) {
  std::vector<const Member*> roms;
  for (const Member& m : members) {
    if (mayBeRomMember(m.name)) {
      roms.push_back(&m);
    }
  }
  if (roms.empty()) {
    return Problem::noRom;
  }
  if (roms.size() > 1) {
    candidates.clear();
    for (const Member* m : roms) {
      candidates.push_back(m->name);
    }
    return Problem::severalRoms;
  }
  chosen = roms.front();
  return Problem::none;
}

}  // namespace kovrel

#endif
