// UPS: "UPS1", the source's and the target's sizes, then runs that each skip a number of
// bytes and XOR the bytes after them with the patch's, up to a zero byte; then the CRC-32s of
// the source, the target and the patch, least significant byte first. Past the source's end
// the source reads as zeros. Numbers are PatchReader::number's.
#include <algorithm>
#include <cstring>
#include <vector>

#include "rom/crc32.h"
#include "rom/patch/patch.h"

namespace kovrel {

PatchOutcome UpsPatch::apply(PatchReader& patch, Codec& codec, RomBuffer& rom, std::uint32_t romCrc,
                             PatchOverlay* overlay) {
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
  if (!kept) {
    overlay = nullptr;  // kept beside the ROM only where its size stays
  }
  std::vector<std::uint64_t> runStarts;
  Bytes runBytes;  // each run's bytes, ended by a zero
  if (applies && targetSize < rom.size()) {
    target.resize(static_cast<std::size_t>(targetSize));
  }
  std::uint64_t at = 0;
  // Runs with no skip between them make one stretch of changes, the bytes that end them XORed
  // with 0: its linear part is taken as it is read, and noted once, where it ends.
  std::uint32_t stretch = kCrc32LinearStart;
  std::uint64_t stretchEnd = 0;
  bool inStretch = false;
  const auto endStretch = [&]() {
    if (inStretch && target.combining()) {
      if (overlay != nullptr && !target.roomForChange()) {
        // Too many to carry: the ROM is written from here, and the runs kept go where the runs
        // written go.
        overlay->forEach([&runStarts, &runBytes](std::uint64_t start, const unsigned char* run,
                                                 std::size_t size, PatchOverlay::Kind) {
          runStarts.push_back(start);
          runBytes.insert(runBytes.end(), run, run + size);
          runBytes.push_back(0);
        });
        overlay->applyTo(target);
        overlay = nullptr;
      }
      target.noteXor(stretchEnd, crc32Linear(stretch));
    }
    inStretch = false;
    stretch = kCrc32LinearStart;
  };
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
    if (skip > 0) {
      endStretch();
    }
    at += skip;
    inStretch = true;
    if (kept && overlay == nullptr) {
      runStarts.push_back(at);  // the overlay keeps its own runs
    }
    // A run's bytes as the reader holds them, up to the zero that ends it, XORed in at once.
    for (;;) {
      const unsigned char* bytes = nullptr;
      const std::size_t got = patch.peek(bytes);
      if (got == 0) {
        problem = Problem::cut;
        break;
      }
      const auto* zero = static_cast<const unsigned char*>(std::memchr(bytes, 0, got));
      const std::size_t n = zero != nullptr ? static_cast<std::size_t>(zero - bytes) : got;
      if (n > targetSize - std::min(at, targetSize)) {
        problem = Problem::outOfRange;
        break;
      }
      if (overlay != nullptr) {
        if (n > 0) {
          std::memcpy(overlay->add(at, n, PatchOverlay::Kind::xorWith), bytes, n);
        }
      } else {
        if (at + n > target.size()) {
          patchdetail::makeRoom(target, at + n);
          target.resize(static_cast<std::size_t>(at + n));
        }
        patchdetail::xorInto(target.data() + static_cast<std::size_t>(at), bytes, n);
      }
      if (kept && overlay == nullptr) {
        runBytes.insert(runBytes.end(), bytes, bytes + n);
      }
      if (n > 0 && target.combining()) {
        stretch = codec.crc32(stretch, bytes, n);
        stretchEnd = at + n;
      }
      at += n;
      patch.skip(n);
      if (zero != nullptr) {
        patch.skip(1);
        if (at < target.size() && target.combining()) {
          stretch = codec.crc32(stretch, zero, 1);  // a byte left as it is: XORed with 0
          stretchEnd = at + 1;
        }
        ++at;  // the run's end stands for a byte left as it is
        if (kept && overlay == nullptr) {
          runBytes.push_back(0);
        }
        break;
      }
    }
  }
  endStretch();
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
    if (overlay != nullptr) {
      overlay->clear();  // the ROM itself was never written
    } else {
      // The sizes are all one, so no run went past the ROM; the last may have been cut short.
      std::size_t next = 0;
      for (std::uint64_t start : runStarts) {
        for (; next < runBytes.size() && runBytes[next] != 0; ++next, ++start) {
          rom[static_cast<std::size_t>(start)] ^= runBytes[next];
        }
        ++next;
      }
    }
    rom.setCrc(romCrc);  // the bytes it was given, whatever earlier patches made of them
  }
  return outcome;
}

}  // namespace kovrel
