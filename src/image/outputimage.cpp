#include "image/outputimage.h"

#include <algorithm>
#include <optional>

#include "rom/bigendian.h"

namespace kovrel {

namespace {

// Four rounds of the twelve lanes: a multiple of every vector width, so the compiler can
// XOR whole registers into fixed lanes.
constexpr std::size_t kStride = 4 * SecurityCode::kLanes;

// The fill comes from read-only data, so it costs no work to prepare.
constexpr std::size_t kFillBlockSize = 4096;
struct FillBlock {
  unsigned char bytes[kFillBlockSize];
};
constexpr FillBlock makeFillBlock() {
  FillBlock block{};
  for (unsigned char& b : block.bytes) {
    b = OutputImage::kFill;
  }
  return block;
}
constexpr FillBlock kFillBlock = makeFillBlock();

}  // namespace

void SecurityCode::add(const unsigned char* data, std::size_t size) {
  romsize_ += size;
  auto one = [this](unsigned char b) {
    lanes_[lane_] ^= b;
    lane_ = lane_ + 1 == kLanes ? 0 : lane_ + 1;
  };
  for (; size > 0 && lane_ != 0; --size) {
    one(*data++);
  }
  if (size >= kStride) {
    unsigned char stride[kStride] = {};
    for (; size >= kStride; size -= kStride, data += kStride) {
      for (std::size_t i = 0; i < kStride; ++i) {
        stride[i] ^= data[i];
      }
    }
    for (std::size_t i = 0; i < kStride; ++i) {
      lanes_[i % kLanes] ^= stride[i];
    }
  }
  for (; size > 0; --size) {
    one(*data++);
  }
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

OutputImage::OutputImage(Sink& outfile) : outfile_(outfile), copy_(new unsigned char[kBlockSize]) {}

Result OutputImage::writeRomArea(Source& romfile) {
  while (romsize() < kRomAreaSize) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, kRomAreaSize - romsize()));
    // A ROM held in memory is written from where it is.
    const std::optional<Source::View> held = romfile.view(want);
    const unsigned char* bytes = held ? held->data : copy_.get();
    const ReadResult got = held ? held->got : romfile.read(copy_.get(), want);
    if (got.failed()) {
      return readFailure(got);
    }
    if (got.size == 0) {
      break;
    }
    securitycode_.add(bytes, got.size);
    if (const Result r = outfile_.write(bytes, got.size); !r.ok()) {
      return r;
    }
  }
  const std::uint64_t fill = kRomAreaSize - romsize();
  if (const Result r =
          outfile_.writeRepeated(kFillBlock.bytes, kFillBlockSize, fill / kFillBlockSize);
      !r.ok()) {
    return r;
  }
  return outfile_.write(kFillBlock.bytes, static_cast<std::size_t>(fill % kFillBlockSize));
}

Result OutputImage::writeSecurityCode() {
  const std::array<unsigned char, SecurityCode::kSize> securitycode = securitycode_.bytes();
  return outfile_.write(securitycode.data(), securitycode.size());
}

}  // namespace kovrel
