/*
 * Judges from a DOL's first bytes whether a loader could place and enter it, and returns the first
 * fault met. The sections are tried in order, then the BSS, then the entry point, so a later kind
 * of fault means the earlier tests passed. Nothing is kept between calls.
 */
#include "image/dolheader.h"

#include "rom/bigendian.h"

namespace kovrel {

namespace {
constexpr std::size_t kOffsets = 0x00;  // file offsets, text then data
constexpr std::size_t kAddresses = 0x48;
constexpr std::size_t kSizes = 0x90;
constexpr std::size_t kBssAddress = 0xD8;
constexpr std::size_t kBssSize = 0xDC;
constexpr std::size_t kEntry = 0xE0;
}  // namespace

DolHeader::Fault DolHeader::check(const unsigned char* head, std::size_t size,
                                  std::uint64_t fileSize, std::uint32_t limit) {
  using What = Fault::What;
  if (size < kSize) {
    return {What::cut};
  }
  const auto field = [head](std::size_t table, int section) {
    return readBe32(head + table + 4 * static_cast<std::size_t>(section));
  };
  const auto outside = [limit](std::uint32_t start, std::uint64_t end) {
    return start < kLoadStart || end > limit;
  };
  for (int section = 0; section < kBss; ++section) {
    const std::uint32_t length = field(kSizes, section);
    if (length == 0) {
      continue;  // an unused section
    }
    const std::uint32_t start = field(kAddresses, section);
    // Summed in 64 bits so that it can't wrap: start 0xFFFFFFF0 with length 0x20 ends at
    // 0x100000010, over the limit, where 32 bits would give 0x10 and pass.
    const std::uint64_t end = std::uint64_t{start} + length;
    if (outside(start, end)) {
      return {What::outside, section, start, end};
    }
    const std::uint32_t offset = field(kOffsets, section);
    if (std::uint64_t{offset} + length > fileSize) {
      // Here the fault's start and end are file offsets, not memory addresses as in the others.
      return {What::pastFile, section, offset, std::uint64_t{offset} + length};
    }
  }
  const std::uint32_t bss = readBe32(head + kBssAddress);
  const std::uint32_t bssSize = readBe32(head + kBssSize);
  // With a size of zero the BSS address is not looked at.
  if (bssSize > 0 && outside(bss, std::uint64_t{bss} + bssSize)) {
    return {What::outside, kBss, bss, std::uint64_t{bss} + bssSize};
  }
  const std::uint32_t entry = readBe32(head + kEntry);
  for (int section = 0; section < kTextSections; ++section) {
    const std::uint32_t start = field(kAddresses, section);
    const std::uint32_t length = field(kSizes, section);
    if (length > 0 && entry >= start && entry < std::uint64_t{start} + length) {
      return {};
    }
  }
  return {What::entryOutside, 0, entry, entry};
}

}  // namespace kovrel
