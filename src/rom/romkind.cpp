#include "rom/romkind.h"

#include "rom/bigendian.h"
#include "rom/cartridgeheader.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace kovrel {

namespace {

bool holdsAt(const std::vector<unsigned char>& bytes, std::size_t at, std::string_view magic) {
  return bytes.size() >= at + magic.size() &&
         std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

bool startsWith(const std::vector<unsigned char>& bytes, std::string_view magic) {
  return holdsAt(bytes, 0, magic);
}

// What a file without a Mega Drive header is, where its own header says so: only what a
// Mega Drive emulator can not run.
const char* otherSystem(const std::vector<unsigned char>& head) {
  using namespace std::string_view_literals;
  // The first bytes of the logo every Game Boy and Game Boy Advance cartridge must carry.
  constexpr std::string_view kGameBoyLogo = "\xCE\xED\x66\x66\xCC\x0D\x00\x0B"sv;
  constexpr std::string_view kAdvanceLogo = "\x24\xFF\xAE\x51\x69\x9A\xA2\x21"sv;
  constexpr std::size_t kGameBoyLogoAt = 0x104;
  constexpr std::size_t kColourFlag = 0x143;      // 0x80: works on both, 0xC0: Color only
  constexpr std::size_t kRawSectorHeader = 0x10;  // a 2352-byte sector's sync and address
  if (startsWith(head, "NES\x1A"sv)) {
    return "a NES ROM";
  }
  // A box art or screenshot given where a ROM goes: the PNG signature.
  if (startsWith(head, "\x89PNG\r\n\x1A\n"sv)) {
    return "a PNG picture";
  }
  // The first word of a Nintendo 64 ROM, as it lies in each of the three byte orders dumps use.
  if (startsWith(head, "\x80\x37\x12\x40"sv) || startsWith(head, "\x37\x80\x40\x12"sv) ||
      startsWith(head, "\x40\x12\x37\x80"sv)) {
    return "a Nintendo 64 ROM";
  }
  if (holdsAt(head, kGameBoyLogoAt, kGameBoyLogo)) {
    return (head[kColourFlag] & 0x80) != 0 ? "a Game Boy Color ROM" : "a Game Boy ROM";
  }
  if (holdsAt(head, 4, kAdvanceLogo)) {
    return "a Game Boy Advance ROM";
  }
  if (startsWith(head, "SEGADISCSYSTEM"sv) || holdsAt(head, kRawSectorHeader, "SEGADISCSYSTEM"sv)) {
    return "a Mega-CD / Sega CD disc image";
  }
  if (holdsAt(head, 0x8001, "CD001"sv)) {
    return "a CD or DVD image (ISO 9660)";
  }
  if (startsWith(head, "MComprHD"sv)) {
    return "a CHD disc image";
  }
  // A cue sheet is short text that names the image's file and its tracks.
  const std::string_view text(reinterpret_cast<const char*>(head.data()),
                              std::min<std::size_t>(head.size(), 4096));
  if (text.find('\0') == std::string_view::npos && text.find("FILE ") != std::string_view::npos &&
      text.find("TRACK ") != std::string_view::npos) {
    return "a cue sheet of a CD image";
  }
  return nullptr;
}

// A Master System or Game Gear header, at the last 16 bytes of the first 8, 16 or 32 KiB;
// the high nibble of its last byte is the region, which tells the two apart.
const char* segaEightBit(const std::vector<unsigned char>& head) {
  for (const std::size_t at : {std::size_t{0x7FF0}, std::size_t{0x3FF0}, std::size_t{0x1FF0}}) {
    if (holdsAt(head, at, "TMR SEGA")) {
      const unsigned region = head[at + 15] >> 4;
      return region >= 5 && region <= 7 ? "a Game Gear ROM" : "a Master System ROM";
    }
  }
  return nullptr;
}

bool isText(unsigned char c) {
  return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r';
}

// A saved page, whatever its case and whatever comes before its first tag.
bool isWebPage(const std::vector<unsigned char>& head) {
  constexpr std::size_t kLooked = 1024;
  std::string lower;
  for (std::size_t i = 0; i < head.size() && i < kLooked; ++i) {
    lower += static_cast<char>(std::tolower(head[i]));
  }
  return lower.find("<html") != std::string::npos ||
         lower.find("<!doctype html") != std::string::npos;
}

}  // namespace

StartProblem startProblemOf(const std::vector<unsigned char>& head,
                            std::optional<std::uint64_t> size) {
  using Why = StartProblem::Why;
  // The cartridge's window in the 68000's map, and its RAM; the bus has 24 address lines, so
  // the vector's top byte is not looked at.
  constexpr std::uint64_t kCartridgeWindow = 0x400000;
  constexpr std::uint32_t kRamStart = 0xFF0000;
  constexpr std::uint32_t kAddressMask = 0xFFFFFF;
  constexpr std::size_t kVectorAt = 4;
  constexpr std::size_t kTextLooked = 512;  // a ROM's vectors and header are in its first 512
  if (head.empty()) {
    return {Why::empty};
  }
  if (startsWith(head, "\xEF\xBB\xBF") || startsWith(head, "\xFF\xFE") ||
      startsWith(head, "\xFE\xFF")) {
    return {Why::text};
  }
  if (isWebPage(head)) {
    return {Why::webPage};
  }
  const std::size_t looked = std::min(head.size(), kTextLooked);
  if (std::all_of(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(looked), isText)) {
    return {Why::text};
  }
  if (head.size() < kVectorAt + 4) {
    return {Why::tooShort};
  }
  const std::uint32_t vector = readBe32(&head[kVectorAt]);
  if ((vector & 1) != 0) {
    return {Why::oddVector, vector};
  }
  const std::uint32_t address = vector & kAddressMask;
  const std::uint64_t romEnd = std::min(size.value_or(kCartridgeWindow), kCartridgeWindow);
  if (address >= romEnd && address < kRamStart) {
    return {Why::vectorOutside, vector};
  }
  return {};
}

RomKind kindOf(const std::vector<unsigned char>& head, bool realHeader) {
  RomKind kind;
  if (realHeader) {
    if (holdsAt(head, CartridgeHeader::kSystemOffset, "SEGA 32X")) {
      kind.noted = "a 32X ROM";
    }
  } else if (const char* other = otherSystem(head)) {
    kind.refused = other;
  } else {
    kind.noted = segaEightBit(head);
  }
  return kind;
}

}  // namespace kovrel
