// UPS: "UPS1", the source's and the target's sizes, then runs that each skip a number of
// bytes and XOR the bytes after them with the patch's, up to a zero byte; then the CRC-32s of
// the source, the target and the patch, least significant byte first. Past the source's end
// the source reads as zeros. Numbers are PatchReader::number's.
#include <algorithm>
#include <vector>

#include "rom/crc32.h"
#include "rom/patch/patch.h"

namespace kovrel {

PatchOutcome UpsPatch::apply(PatchReader& patch, Codec& codec, RomBuffer& rom,
                             std::uint32_t romCrc) {
  using Problem = PatchOutcome::Problem;
  RomBuffer& target = rom;
  target.setCrc(romCrc);
  std::uint64_t sourceSize = 0;
  std::uint64_t targetSize = 0;
  Problem problem = patchdetail::readSizes(patch, sourceSize, targetSize);
  const bool sameSize = sourceSize == rom.size();
  const bool applies = problem == Problem::none && sameSize;
  // A UPS patch is applied in place, and a ROM of the target's size may be its target already,
  // which only the footer tells. The runs are kept until then: XOR again, they give it back, and
  // so keep what earlier patches made of the ROM.
  const bool targetSized = rom.size() == targetSize;
  const bool kept = applies && targetSized;
  std::vector<std::uint64_t> runStarts;
  Bytes runBytes;  // each run's bytes, ended by a zero
  if (applies && targetSize < rom.size()) {
    target.resize(static_cast<std::size_t>(targetSize));
  }
  // The XOR of a run so far, from `pending`, for the CRC-32; let go in blocks.
  Bytes pendingXor;
  std::uint64_t pending = 0;
  const auto notePending = [&] {
    if (target.combining() && !pendingXor.empty()) {
      target.noteXor(
          pending + pendingXor.size(),
          crc32Linear(codec.crc32(kCrc32LinearStart, pendingXor.data(), pendingXor.size())));
    }
    pendingXor.clear();
  };
  std::uint64_t at = 0;
  while (applies && problem == Problem::none && !patch.atEnd()) {
    std::uint64_t skip = 0;
    if (!patch.number(skip)) {
      problem = patchdetail::notRead(patch);
      break;
    }
    if (skip > targetSize - std::min(at, targetSize)) {
      problem = Problem::outOfRange;
      break;
    }
    at += skip;
    if (kept) {
      runStarts.push_back(at);
    }
    pending = at;
    for (;;) {
      unsigned char byte = 0;
      if (!patch.next(byte)) {
        problem = Problem::cut;
        break;
      }
      if (byte == 0) {
        ++at;  // the run's end stands for a byte left as it is
        if (kept) {
          runBytes.push_back(0);
        }
        break;
      }
      if (at >= targetSize) {
        problem = Problem::outOfRange;
        break;
      }
      if (at >= target.size()) {
        patchdetail::makeRoom(target, at + 1);
        target.resize(static_cast<std::size_t>(at + 1));
      }
      target[static_cast<std::size_t>(at)] ^= byte;
      if (kept) {
        runBytes.push_back(byte);
      }
      if (target.combining()) {
        pendingXor.push_back(byte);
        if (pendingXor.size() == kBlockSize) {
          notePending();
          pending = at + 1;
        }
      }
      ++at;
    }
    notePending();
  }
  if (applies && problem == Problem::none) {
    // Grown to the target's size exactly: a plain resize may double the buffer past its bound.
    target.reserve(static_cast<std::size_t>(targetSize));
    target.resize(static_cast<std::size_t>(targetSize));
  }
  if (problem != Problem::cut) {
    patch.skipToEnd();
  }
  PatchOutcome outcome =
      patchdetail::closeChecked(patch, codec, romCrc, target, problem, sameSize, targetSized);
  if (outcome.problem == Problem::alreadyApplied && kept) {
    // The sizes are all one, so no run went past the ROM; the last may have been cut short.
    std::size_t next = 0;
    for (std::uint64_t start : runStarts) {
      for (; next < runBytes.size() && runBytes[next] != 0; ++next, ++start) {
        rom[static_cast<std::size_t>(start)] ^= runBytes[next];
      }
      ++next;
    }
    rom.setCrc(romCrc);  // the bytes it was given, whatever earlier patches made of them
  }
  return outcome;
}

}  // namespace kovrel
