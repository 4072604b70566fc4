// BPS: "BPS1", the source's, the target's and the metadata's sizes, the metadata, then
// actions that build the target front to back (copy from the source at the same place, bytes
// from the patch, or copies from elsewhere in the source or the target so far), then the
// CRC-32s of the source, the target and the patch, least significant byte first. Numbers are
// PatchReader::number's.
#include <algorithm>

#include "rom/patch/patch.h"

namespace kovrel {

namespace {

enum Action : unsigned { kSourceRead = 0, kTargetRead = 1, kSourceCopy = 2, kTargetCopy = 3 };

// A relative offset: its lowest bit is the sign.
bool moveBy(std::uint64_t encoded, std::uint64_t& at) {
  const std::uint64_t distance = encoded >> 1;
  if ((encoded & 1) != 0) {
    if (distance > at) {
      return false;
    }
    at -= distance;
  } else {
    at += distance;
  }
  return true;
}

}  // namespace

PatchOutcome BpsPatch::apply(PatchReader& patch, Codec& codec, Bytes& rom, std::uint32_t romCrc) {
  using Problem = PatchOutcome::Problem;
  const Bytes& source = rom;
  Bytes target;
  std::uint64_t sourceSize = 0;
  std::uint64_t targetSize = 0;
  std::uint64_t metadataSize = 0;
  Problem problem = patchdetail::readSizes(patch, sourceSize, targetSize);
  if (problem == Problem::none && !patch.number(metadataSize)) {
    problem = patchdetail::notRead(patch);
  }
  // The metadata (often a text about the hack) is of no use here.
  for (Bytes skipped(kBlockSize); problem == Problem::none && metadataSize > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(metadataSize, kBlockSize));
    if (!patch.take(skipped.data(), n)) {
      problem = Problem::cut;
    }
    metadataSize -= n;
  }
  // A patch for a ROM of another size is only read to its footer, to say which ROM it wants.
  const bool sameSize = sourceSize == source.size();
  const bool applies = problem == Problem::none && sameSize;
  if (applies) {
    target.reserve(static_cast<std::size_t>(targetSize));
  }
  std::uint64_t sourceAt = 0;
  std::uint64_t targetAt = 0;
  while (applies && problem == Problem::none && !patch.atEnd()) {
    std::uint64_t data = 0;
    if (!patch.number(data)) {
      problem = patchdetail::notRead(patch);
      break;
    }
    const std::uint64_t out = target.size();
    const std::uint64_t length = (data >> 2) + 1;
    if (length > targetSize - out) {
      problem = Problem::outOfRange;
      break;
    }
    const auto n = static_cast<std::size_t>(length);
    switch (static_cast<unsigned>(data & 3)) {
      case kSourceRead:
        if (length > source.size() || out > source.size() - length) {
          problem = Problem::outOfRange;
        } else {
          target.insert(target.end(), source.begin() + static_cast<std::ptrdiff_t>(out),
                        source.begin() + static_cast<std::ptrdiff_t>(out + length));
        }
        break;
      case kTargetRead:
        target.resize(static_cast<std::size_t>(out + length));
        if (!patch.take(target.data() + out, n)) {
          problem = Problem::cut;
        }
        break;
      case kSourceCopy: {
        std::uint64_t offset = 0;
        if (!patch.number(offset)) {
          problem = patchdetail::notRead(patch);
        } else if (!moveBy(offset, sourceAt) || sourceAt > source.size() ||
                   length > source.size() - sourceAt) {
          problem = Problem::outOfRange;
        } else {
          const auto from = source.begin() + static_cast<std::ptrdiff_t>(sourceAt);
          target.insert(target.end(), from, from + static_cast<std::ptrdiff_t>(n));
          sourceAt += length;
        }
        break;
      }
      case kTargetCopy: {
        std::uint64_t offset = 0;
        if (!patch.number(offset)) {
          problem = patchdetail::notRead(patch);
        } else if (!moveBy(offset, targetAt) || targetAt >= out) {
          problem = Problem::outOfRange;
        } else {
          // Byte by byte: the copy may overlap what it writes, repeating a pattern.
          target.resize(static_cast<std::size_t>(out + length));
          const auto from = static_cast<std::size_t>(targetAt);
          for (std::size_t i = 0; i < n; ++i) {
            target[static_cast<std::size_t>(out) + i] = target[from + i];
          }
          targetAt += length;
        }
        break;
      }
      default:
        break;
    }
  }
  if (problem == Problem::none && applies && target.size() != targetSize) {
    problem = Problem::outOfRange;  // the actions do not fill the target the header gives
  }
  if (problem != Problem::cut) {
    patch.skipToEnd();
  }
  PatchOutcome outcome = patchdetail::closeChecked(patch, codec, romCrc, target, problem, sameSize,
                                                   source.size() == targetSize);
  if (outcome.ok()) {
    rom.swap(target);
  }
  return outcome;
}

}  // namespace kovrel
