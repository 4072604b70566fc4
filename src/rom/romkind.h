// The ROM layer's third stage: what a file is, where its own header says so. A file of
// another system that a Mega Drive emulator can not run is refused; some that it may not run
// are noted.
#ifndef KOVRELINJECTOR_ROMKIND_H
#define KOVRELINJECTOR_ROMKIND_H

#include <vector>

namespace kovrel {

struct RomKind {
  const char* refused = nullptr;  // what the file is, as "a NES ROM"
  const char* noted = nullptr;    // a cartridge a Mega Drive emulator may not run, as "a 32X ROM"
};

// From the plain content's first bytes; `realHeader` when they hold a Mega Drive header, which
// such a file always is taken for.
RomKind kindOf(const std::vector<unsigned char>& head, bool realHeader);

}  // namespace kovrel

#endif
