// The one mark every Mega Drive cartridge's header carries: "SEGA" in its system field at
// 0x100. The copier layouts are told by where it appears, and what a file is by whether it does.
#ifndef KOVRELINJECTOR_CARTRIDGEHEADER_H
#define KOVRELINJECTOR_CARTRIDGEHEADER_H

#include <algorithm>
#include <array>
#include <cstddef>

namespace kovrel {

struct CartridgeHeader {
  static constexpr std::size_t kSystemOffset = 0x100;
  static constexpr std::size_t kSystemSize = 16;

  // Whether the 16 bytes at `at` hold "SEGA".
  static bool hasSystemField(const unsigned char* at) {
    static constexpr std::array<unsigned char, 4> kSega = {'S', 'E', 'G', 'A'};
    const unsigned char* end = at + kSystemSize;
    return std::search(at, end, kSega.begin(), kSega.end()) != end;
  }
};

// Whether the plain ROM's first `size` bytes hold a Mega Drive header. What a ROM is taken
// for, and whether it has a checksum to mend, go by this.
inline bool hasMegaDriveHeader(const unsigned char* bytes, std::size_t size) {
  return size >= CartridgeHeader::kSystemOffset + CartridgeHeader::kSystemSize &&
         CartridgeHeader::hasSystemField(bytes + CartridgeHeader::kSystemOffset);
}

}  // namespace kovrel

#endif
