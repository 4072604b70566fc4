// The ROM layer's third stage: what a file is, where its own header says so. A file of
// another system that a Mega Drive emulator can not run is refused; some that it may not run
// are noted.
#ifndef KOVRELINJECTOR_ROMKIND_H
#define KOVRELINJECTOR_ROMKIND_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kovrel {

struct RomKind {
  const char* refused = nullptr;  // what the file is, as "a NES ROM"
  const char* noted = nullptr;    // a cartridge a Mega Drive emulator may not run, as "a 32X ROM"
};

// From the plain content's first bytes; `realHeader` when they hold a Mega Drive header, which
// such a file always is taken for.
RomKind kindOf(const std::vector<unsigned char>& head, bool realHeader);

// Why a Mega Drive could not start a ROM, as far as its first bytes show: the 68000 begins at
// the reset vector, bytes 4 to 7, and a file that is text never holds a program.
struct StartProblem {
  enum class Why { none, empty, tooShort, text, webPage, oddVector, vectorOutside };
  Why why = Why::none;
  std::uint32_t vector = 0;  // for the vector's two
};

// `head` is the plain ROM's first bytes, all of them where it is shorter; `size` its size,
// where known.
StartProblem startProblemOf(const std::vector<unsigned char>& head,
                            std::optional<std::uint64_t> size);

}  // namespace kovrel

#endif
