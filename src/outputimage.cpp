/*
 * Fills the ROM area from the ROM, pads it with kFill, and writes the block computed from the
 * ROM's bytes. writeRomArea feeds the SecurityCode as it copies, so writeSecurityCode must come
 * after it. The padding enters neither the size nor the lanes.
 */
#include "outputimage.h"

#include <algorithm>

#include "bigendian.h"

namespace kovrel {

// lane_ carries over between calls, so the result does not depend on how reads split the ROM. A
// lane at 0x12 given 0x0F becomes 0x1D, which bytes() stores inverted as 0xE2.
void SecurityCode::add(const unsigned char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    lanes_[lane_] ^= data[i];
    lane_ = lane_ + 1 == kLanes ? 0 : lane_ + 1;
  }
  romsize_ += size;
}

std::array<unsigned char, SecurityCode::kSize> SecurityCode::bytes() const {
  std::array<unsigned char, kSize> block{};
  // At most the ROM area's size, so the 32-bit field always holds it.
  writeBe32(static_cast<std::uint32_t>(romsize_), block.data());
  for (std::size_t j = 0; j < kLanes; ++j) {
    block[4 + j] = static_cast<unsigned char>(~lanes_[j]);
  }
  return block;
}

OutputImage::OutputImage(Sink& outfile) : outfile_(outfile), copy_(kBlockSize) {}

Result OutputImage::writeRomArea(Source& romfile) {
  while (romsize() < kRomAreaSize) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(copy_.size(), kRomAreaSize - romsize()));
    const ReadResult got = romfile.read(copy_.data(), want);
    if (got.error != 0) {
      return {Status::readError, got.error};
    }
    // A short read just loops again; only an empty one without an error ends the ROM.
    if (got.size == 0) {
      break;
    }
    securitycode_.add(copy_.data(), got.size);
    if (const Result r = outfile_.write(copy_.data(), got.size); !r.ok()) {
      return r;
    }
  }
  std::fill(copy_.begin(), copy_.end(), kFill);
  for (std::uint64_t left = kRomAreaSize - romsize(); left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, copy_.size()));
    if (const Result r = outfile_.write(copy_.data(), n); !r.ok()) {
      return r;
    }
    left -= n;
  }
  return {};
}

Result OutputImage::writeSecurityCode() {
  const std::array<unsigned char, SecurityCode::kSize> securitycode = securitycode_.bytes();
  return outfile_.write(securitycode.data(), securitycode.size());
}

}  // namespace kovrel
