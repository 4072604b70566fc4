// IPS: "PATCH", then records of a 24-bit offset and a 16-bit size, each followed by that many
// bytes, or, with size 0, by a 16-bit count and one byte to repeat (RLE); "EOF" in place of an
// offset ends them. A 24-bit size after "EOF" cuts the ROM to it. All numbers big-endian. The
// format names no ROM, so nothing tells whether it is applied to the right one.
#include <algorithm>
#include <array>

#include "rom/crc32.h"
#include "rom/patch/patch.h"

namespace kovrel {

namespace {

constexpr std::size_t kMagicSize = 5;
constexpr std::uint32_t kEndMarker = 0x454F46;  // "EOF"

std::uint32_t be(const unsigned char* p, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value = value << 8 | p[i];
  }
  return value;
}

// The linear part of the CRC-32 of `size` bytes: these, or the first repeated.
std::uint32_t linearOf(Codec& codec, const unsigned char* bytes, std::size_t size, bool repeated) {
  if (!repeated) {
    return crc32Linear(codec.crc32(kCrc32LinearStart, bytes, size));
  }
  std::array<unsigned char, 256> run{};
  run.fill(*bytes);
  std::uint32_t crc = kCrc32LinearStart;
  for (std::size_t left = size; left > 0;) {
    const std::size_t n = std::min(left, run.size());
    crc = codec.crc32(crc, run.data(), n);
    left -= n;
  }
  return crc32Linear(crc);
}

}  // namespace

PatchOutcome IpsPatch::apply(PatchReader& patch, Codec& codec, RomBuffer& rom,
                             std::optional<std::uint32_t> romCrc, PatchOverlay* overlay) {
  using Problem = PatchOutcome::Problem;
  PatchOutcome outcome;
  auto stop = [&](Problem problem) {
    outcome.problem = patch.failed() ? Problem::readError : problem;
    outcome.read = patch.failure();
    return outcome;
  };
  std::array<unsigned char, kMagicSize> magic{};
  if (!patch.take(magic.data(), magic.size())) {
    return stop(Problem::cut);
  }
  RomBuffer& target = rom;
  if (romCrc) {
    target.setCrc(*romCrc);
  } else {
    target.startUnknown(codec);
  }
  for (;;) {
    std::array<unsigned char, 5> record{};
    if (!patch.take(record.data(), 3)) {
      return stop(Problem::cut);  // no end marker
    }
    const std::uint32_t offset = be(record.data(), 3);
    if (offset == kEndMarker) {
      break;
    }
    if (!patch.take(record.data() + 3, 2)) {
      return stop(Problem::cut);
    }
    std::uint32_t size = be(record.data() + 3, 2);
    std::array<unsigned char, 3> rle{};
    const bool isRle = size == 0;
    if (isRle) {
      if (!patch.take(rle.data(), rle.size())) {
        return stop(Problem::cut);
      }
      size = be(rle.data(), 2);
    }
    const std::size_t end = std::size_t{offset} + size;
    if (overlay != nullptr) {
      if (offset >= overlay->end() && end <= target.size() && target.roomForChange()) {
        // Kept beside the ROM: what it had there, and what it gets, for the CRC-32.
        const std::uint32_t before = target.linear(codec, offset, size);
        using Kind = PatchOverlay::Kind;
        unsigned char* bytes = overlay->add(offset, size, isRle ? Kind::fill : Kind::copy);
        if (isRle) {
          *bytes = rle[2];
        } else if (!patch.take(bytes, size)) {
          return stop(Problem::cut);
        }
        target.noteXor(end, before ^ linearOf(codec, bytes, size, isRle));
        continue;
      }
      overlay->applyTo(target);
      overlay = nullptr;
    }
    if (end > target.size()) {
      patchdetail::makeRoom(target, end);
      target.resize(end);  // a gap before the record reads as zeros
    }
    // Each change is noted while the CRC-32 can come from them; the first past the ROM's end
    // stops that.
    const bool noted = target.combining();
    const std::uint32_t before = noted ? target.linear(codec, offset, size) : 0;
    if (isRle) {
      std::fill_n(target.data() + offset, size, rle[2]);
    } else if (!patch.take(target.data() + offset, size)) {
      return stop(Problem::cut);
    }
    if (noted) {
      target.noteXor(end, before ^ target.linear(codec, offset, size));
    }
  }
  if (!patch.atEnd()) {
    if (overlay != nullptr) {
      overlay->applyTo(target);  // a cut is made in the ROM itself
    }
    std::array<unsigned char, 3> size{};
    if (!patch.take(size.data(), size.size())) {
      return stop(Problem::cut);
    }
    const std::uint32_t cut = be(size.data(), size.size());
    // Bytes after the size, or a size past the end, are no truncation this reader knows.
    if (!patch.atEnd() || cut > target.size()) {
      return stop(Problem::outOfRange);
    }
    target.resize(cut);
    // Records past the ROM's end may have grown it far beyond the cut: let that room go.
    if (target.capacity() > 2 * target.size() + kBlockSize) {
      target.shrinkToFit();
    }
  }
  if (patch.failed()) {
    return stop(Problem::readError);
  }
  if (target.baseUnknown()) {
    outcome.crcsLater = true;  // the pass that writes the patched ROM out tells both
    return outcome;
  }
  outcome.sourceCrc = romCrc ? *romCrc : target.baseCrc();
  outcome.targetCrc = target.crc(codec);
  return outcome;
}

}  // namespace kovrel
