// Writer for the output DOL's own parts: the fixed-size ROM area and the `securitycode`
// block the emulator uses to find and verify the ROM. The chunks around them come from
// the data file unchanged.
#ifndef KOVRELINJECTOR_OUTPUTIMAGE_H
#define KOVRELINJECTOR_OUTPUTIMAGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "rom/stream.h"

namespace kovrel {

// The ROM's size, big-endian, then twelve check bytes: check byte j is the complement
// of the XOR of the ROM bytes at offsets k with k mod 12 == j.
class SecurityCode {
 public:
  static constexpr std::size_t kSize = 16;
  static constexpr std::size_t kLanes = 12;

  // Takes the next `size` bytes of the ROM.
  void add(const unsigned char* data, std::size_t size);
  std::uint64_t romsize() const { return romsize_; }
  std::array<unsigned char, kSize> bytes() const;

 private:
  std::array<unsigned char, kLanes> lanes_{};
  std::size_t lane_ = 0;  // lane of the next byte: romsize_ mod kLanes
  std::uint64_t romsize_ = 0;
};

class OutputImage {
 public:
  static constexpr std::uint64_t kRomAreaSize = 0x400000;
  static constexpr unsigned char kFill = 0xFF;

  explicit OutputImage(Sink& outfile);

  // Copies the ROM, never reading past its first kRomAreaSize bytes, then pads the
  // area with kFill.
  Result writeRomArea(Source& romfile);
  Result writeSecurityCode();
  std::uint64_t romsize() const { return securitycode_.romsize(); }

 private:
  Sink& outfile_;
  SecurityCode securitycode_;
  std::unique_ptr<unsigned char[]> copy_;  // left uninitialised: every byte used was read
};

}  // namespace kovrel

#endif
