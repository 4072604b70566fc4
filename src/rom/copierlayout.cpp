#include "rom/copierlayout.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kovrel {

namespace {

constexpr std::size_t kHalfBlock = CopierLayout::kSmdBlockSize / 2;

// An SMD dump's header: byte 1 is 3 and bytes 8 and 9 are AA BB.
constexpr std::size_t kSmdTypeOffset = 1;
constexpr unsigned char kSmdType = 0x03;
constexpr std::size_t kSmdMarkOffset = 8;

// The bytes at `plain` once an SMD block is put back in order: its first half holds the
// odd addresses, its second the even ones.
unsigned char smdByte(const unsigned char* block, std::size_t plain) {
  return plain % 2 == 1 ? block[plain / 2] : block[kHalfBlock + plain / 2];
}

}  // namespace

CopierLayout::Found CopierLayout::detect(std::vector<unsigned char>& head,
                                         std::optional<std::uint64_t> contentSize) {
  Found found;
  const std::size_t size = head.size();
  const unsigned char* bytes = head.data();
  if (hasMegaDriveHeader(bytes, size)) {
    found.realHeader = true;
    return found;  // plain
  }
  std::array<unsigned char, kSystemSize> field{};
  if (size >= kHeadSize && bytes[kSmdTypeOffset] == kSmdType && bytes[kSmdMarkOffset] == 0xAA &&
      bytes[kSmdMarkOffset + 1] == 0xBB) {
    for (std::size_t i = 0; i < kSystemSize; ++i) {
      field[i] = smdByte(bytes + kCopierHeaderSize, kSystemOffset + i);
    }
    if (CartridgeHeader::hasSystemField(field.data())) {
      found = {Layout::smd, true, false};
      // Whole blocks or none: a dump cut inside one is known before anything is written.
      found.cutBlock = contentSize && (*contentSize - kCopierHeaderSize) % kSmdBlockSize != 0;
      head.erase(head.begin(), head.begin() + kCopierHeaderSize);
      return found;
    }
  }
  if (size >= kCopierHeaderSize + kSystemOffset + kSystemSize &&
      CartridgeHeader::hasSystemField(bytes + kCopierHeaderSize + kSystemOffset)) {
    head.erase(head.begin(), head.begin() + kCopierHeaderSize);
    return {Layout::copierHeader, true, false};
  }
  if (size >= kSystemOffset + kSystemSize) {
    for (std::size_t i = 0; i < kSystemSize; ++i) {
      field[i] = bytes[kSystemOffset + (i ^ 1)];
    }
    if (CartridgeHeader::hasSystemField(field.data())) {
      return {Layout::byteSwapped, true, false};
    }
  }
  return found;
}

void CopierLayout::toPlain(Layout layout, unsigned char* block, std::size_t size) {
  if (layout == Layout::smd) {
    std::array<unsigned char, kSmdBlockSize> plain{};
    for (std::size_t i = 0; i < kHalfBlock; ++i) {
      plain[2 * i] = block[kHalfBlock + i];
      plain[2 * i + 1] = block[i];
    }
    std::copy(plain.begin(), plain.end(), block);
  } else if (layout == Layout::byteSwapped) {
    for (std::size_t i = 0; i + 1 < size; i += 2) {
      std::swap(block[i], block[i + 1]);
    }
  }
}

}  // namespace kovrel
