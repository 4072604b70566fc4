// BPS: "BPS1", the source's, the target's and the metadata's sizes, the metadata, then
// actions that build the target front to back (copy from the source at the same place, bytes
// from the patch, or copies from elsewhere in the source or the target so far), then the
// CRC-32s of the source, the target and the patch, least significant byte first. Numbers are
// PatchReader::number's.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "rom/bigendian.h"
#include "rom/crc32.h"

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

// The records, held in memory, read again as a patch is.
class RecordSource : public Source {
 public:
  explicit RecordSource(const Bytes& records) : records_(records) {}
  ReadResult read(unsigned char* dst, std::size_t capacity) override {
    const std::size_t n = std::min(capacity, records_.size() - at_);
    if (n > 0) {
      std::memcpy(dst, records_.data() + at_, n);
    }
    at_ += n;
    return {n, 0};
  }

 private:
  const Bytes& records_;
  std::size_t at_ = 0;
};

// The records held so far, then the rest of them, read on from the patch.
class HeldThenRest : public Source {
 public:
  HeldThenRest(const Bytes& held, PatchReader& rest) : held_(held), rest_(rest) {}
  ReadResult read(unsigned char* dst, std::size_t capacity) override {
    if (const ReadResult got = held_.read(dst, capacity); got.size > 0 || capacity == 0) {
      return got;
    }
    const unsigned char* data = nullptr;
    const std::size_t n = std::min(capacity, rest_.peek(data));
    if (n == 0) {
      return rest_.failed() ? rest_.failure() : ReadResult{};
    }
    std::memcpy(dst, data, n);
    rest_.skip(n);
    return {n, 0};
  }

 private:
  RecordSource held_;
  PatchReader& rest_;
};

using Problem = PatchOutcome::Problem;

// The records a patch of the ROM's size holds in memory, to write them over the ROM once the
// footer has shown it to be the patch's ROM: what the ROM leaves of the bound, and at least
// 1 MiB. A patch with more records builds its target beside the ROM, as a patch of another
// size does, so that a run never holds more than twice the bound and that much.
constexpr std::size_t kHeldRecords = 16 * kBlockSize;

// The actions from `actions`, building `target` beside `source`.
Problem buildBeside(PatchReader& actions, const RomBuffer& source, Bytes& target,
                    std::uint64_t targetSize) {
  target.reserve(static_cast<std::size_t>(targetSize));
  std::uint64_t sourceAt = 0;
  std::uint64_t targetAt = 0;
  while (!actions.atEnd()) {
    std::uint64_t data = 0;
    if (!actions.number(data)) {
      return patchdetail::notRead(actions);
    }
    const std::uint64_t out = target.size();
    const std::uint64_t length = (data >> 2) + 1;
    if (length > targetSize - out) {
      return Problem::outOfRange;
    }
    const auto n = static_cast<std::size_t>(length);
    switch (static_cast<unsigned>(data & 3)) {
      case kSourceRead: {
        if (length > source.size() || out > source.size() - length) {
          return Problem::outOfRange;
        }
        const unsigned char* same = source.data() + static_cast<std::size_t>(out);
        target.insert(target.end(), same, same + n);
        break;
      }
      case kTargetRead:
        target.resize(static_cast<std::size_t>(out + length));
        if (!actions.take(target.data() + out, n)) {
          return Problem::cut;
        }
        break;
      case kSourceCopy: {
        std::uint64_t offset = 0;
        if (!actions.number(offset)) {
          return patchdetail::notRead(actions);
        }
        if (!moveBy(offset, sourceAt) || sourceAt > source.size() ||
            length > source.size() - sourceAt) {
          return Problem::outOfRange;
        }
        const unsigned char* from = source.data() + static_cast<std::size_t>(sourceAt);
        target.insert(target.end(), from, from + n);
        sourceAt += length;
        break;
      }
      default: {  // kTargetCopy
        std::uint64_t offset = 0;
        if (!actions.number(offset)) {
          return patchdetail::notRead(actions);
        }
        if (!moveBy(offset, targetAt) || targetAt >= out) {
          return Problem::outOfRange;
        }
        // Byte by byte: the copy may overlap what it writes, repeating a pattern.
        target.resize(static_cast<std::size_t>(out + length));
        const auto from = static_cast<std::size_t>(targetAt);
        for (std::size_t i = 0; i < n; ++i) {
          target[static_cast<std::size_t>(out) + i] = target[from + i];
        }
        targetAt += length;
        break;
      }
    }
  }
  return target.size() == targetSize ? Problem::none : Problem::outOfRange;
}

// The ROM's bytes that copies from it read once the target, written over it front to back,
// may have reached them: runs in the ROM's order, none touching another.
struct KeptSource {
  struct Run {
    std::uint64_t at;
    std::size_t from;  // in bytes
  };
  std::vector<Run> runs;
  Bytes bytes;

  // The run that holds [at, at + size), which gather() put in one.
  const unsigned char* find(std::uint64_t at) const {
    const auto run = std::upper_bound(runs.begin(), runs.end(), at,
                                      [](std::uint64_t a, const Run& r) { return a < r.at; });
    const Run& held = *(run - 1);
    return bytes.data() + held.from + static_cast<std::size_t>(at - held.at);
  }
};

// Above this, the ROM's bytes kept aside cost more than building the target beside it.
constexpr std::uint64_t kMaxKept = std::uint64_t{1} << 20;

// Reads the actions for the stretches of the ROM that copies from it read at or after the
// place the target has reached, and keeps them; false when they are past kMaxKept. A faulty
// action ends the look: the actions applied stop there too.
bool gather(PatchReader& actions, const RomBuffer& rom, KeptSource& kept) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // [begin, end)
  std::uint64_t out = 0;
  std::uint64_t sourceAt = 0;
  while (!actions.atEnd()) {
    std::uint64_t data = 0;
    std::uint64_t offset = 0;
    if (!actions.number(data)) {
      break;
    }
    const std::uint64_t length = (data >> 2) + 1;
    const auto action = static_cast<unsigned>(data & 3);
    if (action == kTargetRead) {
      unsigned char skipped = 0;
      std::uint64_t left = length;
      while (left > 0 && actions.next(skipped)) {
        --left;
      }
    } else if (action == kSourceCopy || action == kTargetCopy) {
      if (!actions.number(offset)) {
        break;
      }
    }
    if (action == kSourceCopy) {
      if (!moveBy(offset, sourceAt) || sourceAt > rom.size() || length > rom.size() - sourceAt) {
        break;
      }
      // What lies at or past the copy's own end is not written yet when it is read.
      const std::uint64_t end = std::min(sourceAt + length, out + length);
      if (sourceAt < end) {
        spans.emplace_back(sourceAt, end);
      }
      sourceAt += length;
    }
    if (length > rom.size() - std::min<std::uint64_t>(out, rom.size())) {
      break;
    }
    out += length;
  }
  std::sort(spans.begin(), spans.end());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < spans.size();) {
    const std::uint64_t begin = spans[i].first;
    std::uint64_t end = spans[i].second;
    for (++i; i < spans.size() && spans[i].first <= end; ++i) {
      end = std::max(end, spans[i].second);
    }
    total += end - begin;
    if (total > kMaxKept) {
      return false;
    }
    kept.runs.push_back({begin, kept.bytes.size()});
    kept.bytes.insert(kept.bytes.end(), rom.data() + static_cast<std::size_t>(begin),
                      rom.data() + static_cast<std::size_t>(end));
  }
  return true;
}

// The actions from `actions` written over `rom` itself, whose size the target has, reading the
// ROM's bytes that are written over before a copy reads them from `kept`.
Problem applyInPlace(PatchReader& actions, Codec& codec, RomBuffer& rom, const KeptSource& kept) {
  const std::uint64_t size = rom.size();
  std::uint64_t out = 0;
  std::uint64_t sourceAt = 0;
  std::uint64_t targetAt = 0;
  Bytes taken;
  while (!actions.atEnd()) {
    std::uint64_t data = 0;
    if (!actions.number(data)) {
      return patchdetail::notRead(actions);
    }
    const std::uint64_t length = (data >> 2) + 1;
    if (length > size - out) {
      return Problem::outOfRange;
    }
    const auto n = static_cast<std::size_t>(length);
    const auto to = static_cast<std::size_t>(out);
    switch (static_cast<unsigned>(data & 3)) {
      case kSourceRead:
        break;  // the ROM's bytes at the target's place are not written yet
      case kTargetRead:
        taken.resize(n);
        if (!actions.take(taken.data(), n)) {
          return Problem::cut;
        }
        rom.write(codec, to, taken.data(), n);
        break;
      case kSourceCopy: {
        std::uint64_t offset = 0;
        if (!actions.number(offset)) {
          return patchdetail::notRead(actions);
        }
        if (!moveBy(offset, sourceAt) || sourceAt > size || length > size - sourceAt) {
          return Problem::outOfRange;
        }
        // The part before the copy's end from what was kept, the rest as the ROM still holds it
        // (past the copy's end, so apart from what it writes).
        const std::uint64_t split = std::min(sourceAt + length, out + length);
        const auto early = static_cast<std::size_t>(split > sourceAt ? split - sourceAt : 0);
        if (early > 0) {
          rom.write(codec, to, kept.find(sourceAt), early);
        }
        if (early < n) {
          rom.write(codec, to + early, rom.data() + static_cast<std::size_t>(sourceAt) + early,
                    n - early);
        }
        sourceAt += length;
        break;
      }
      default: {  // kTargetCopy
        std::uint64_t offset = 0;
        if (!actions.number(offset)) {
          return patchdetail::notRead(actions);
        }
        if (!moveBy(offset, targetAt) || targetAt >= out) {
          return Problem::outOfRange;
        }
        const bool noted = rom.combining();
        const std::uint32_t before = noted ? rom.linear(codec, to, n) : 0;
        // Byte by byte: the copy may overlap what it writes, repeating a pattern.
        const auto from = static_cast<std::size_t>(targetAt);
        for (std::size_t i = 0; i < n; ++i) {
          rom[to + i] = rom[from + i];
        }
        if (noted) {
          rom.noteXor(out + length, before ^ rom.linear(codec, to, n));
        }
        targetAt += length;
        break;
      }
    }
    out += length;
  }
  return out == size ? Problem::none : Problem::outOfRange;
}

// The same actions kept in `overlay` beside `rom`, which is only read: copies from the ROM find
// it as it was, and copies from the target what the overlay holds. Problem::none, or whichever
// stops it (a record out of range, or too many changes to carry the CRC-32 over), for the
// caller to start again in place.
Problem applyBeside(PatchReader& actions, Codec& codec, RomBuffer& rom, PatchOverlay& overlay) {
  const std::uint64_t size = rom.size();
  std::uint64_t out = 0;
  std::uint64_t sourceAt = 0;
  std::uint64_t targetAt = 0;
  Bytes earlier;
  while (!actions.atEnd()) {
    std::uint64_t data = 0;
    std::uint64_t offset = 0;
    if (!actions.number(data)) {
      return patchdetail::notRead(actions);
    }
    const std::uint64_t length = (data >> 2) + 1;
    const auto action = static_cast<unsigned>(data & 3);
    if (length > size - out || (action != kSourceRead && !rom.roomForChange())) {
      return Problem::outOfRange;
    }
    const auto n = static_cast<std::size_t>(length);
    const auto to = static_cast<std::size_t>(out);
    if (action == kSourceCopy || action == kTargetCopy) {
      if (!actions.number(offset)) {
        return patchdetail::notRead(actions);
      }
      std::uint64_t& at = action == kSourceCopy ? sourceAt : targetAt;
      if (!moveBy(offset, at) ||
          (action == kSourceCopy ? at > size || length > size - at : at >= out)) {
        return Problem::outOfRange;
      }
    }
    if (action == kSourceRead) {
      out += length;
      continue;  // the ROM's bytes where they are
    }
    if (action == kTargetCopy) {
      // What the target holds before this copy, laid over the ROM's bytes there.
      const auto before = static_cast<std::size_t>(std::min<std::uint64_t>(length, out - targetAt));
      earlier.assign(rom.data() + static_cast<std::size_t>(targetAt),
                     rom.data() + static_cast<std::size_t>(targetAt) + before);
      overlay.layOver(earlier.data(), targetAt, before);
    }
    const std::uint32_t was = rom.linear(codec, to, n);
    unsigned char* bytes = overlay.add(out, n, PatchOverlay::Kind::copy);
    if (action == kTargetRead) {
      if (!actions.take(bytes, n)) {
        return Problem::cut;
      }
    } else if (action == kSourceCopy) {
      std::memcpy(bytes, rom.data() + static_cast<std::size_t>(sourceAt), n);
      sourceAt += length;
    } else {
      // Byte by byte past what it found: the copy may repeat what it writes, as a pattern.
      const std::size_t distance = to - static_cast<std::size_t>(targetAt);
      std::memcpy(bytes, earlier.data(), earlier.size());
      for (std::size_t i = earlier.size(); i < n; ++i) {
        bytes[i] = bytes[i - distance];
      }
      targetAt += length;
    }
    rom.noteXor(out + length, was ^ crc32Linear(codec.crc32(kCrc32LinearStart, bytes, n)));
    out += length;
  }
  return out == size ? Problem::none : Problem::outOfRange;
}

}  // namespace

PatchOutcome BpsPatch::apply(PatchReader& patch, Codec& codec, RomBuffer& rom, std::uint32_t romCrc,
                             PatchOverlay* overlay) {
  rom.setCrc(romCrc);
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
  const bool sameSize = sourceSize == rom.size();
  const bool applies = problem == Problem::none && sameSize;
  const bool targetSized = rom.size() == targetSize;
  // The patched ROM built beside the ROM from `actions` (where `build`), the patch read to its
  // footer and checked, and the ROM replaced only then.
  const auto besideThenChecked = [&](PatchReader& actions, bool build) {
    RomBuffer target;
    if (build) {
      problem = buildBeside(actions, rom, target.bytes(), targetSize);
    }
    if (problem != Problem::cut) {
      patch.skipToEnd();
    }
    PatchOutcome outcome =
        patchdetail::closeChecked(patch, codec, romCrc, target, problem, sameSize, targetSized);
    if (outcome.ok()) {
      rom.assign(std::move(target.bytes()));
    }
    return outcome;
  };
  if (!applies || !targetSized) {
    return besideThenChecked(patch, applies);
  }
  // The target has the ROM's size: written over it, once the footer has shown that it is the
  // ROM the patch is for. A ROM that is the target already is left as it is.
  Bytes records;
  if (!patch.takeRestWithin(
          records, std::max(kHeldRecords,
                            static_cast<std::size_t>(
                                patchdetail::kMaxTarget -
                                std::min<std::uint64_t>(rom.size(), patchdetail::kMaxTarget))))) {
    HeldThenRest rest(records, patch);
    PatchReader actions(rest, codec, 0);
    return besideThenChecked(actions, true);
  }
  const unsigned char* footer = patch.footer();
  if (patch.failed() || !patch.footerWhole() ||
      patch.crcBeforeLastFour() != static_cast<std::uint32_t>(readLe(footer + 8, 4)) ||
      static_cast<std::uint32_t>(readLe(footer, 4)) != romCrc) {
    return patchdetail::closeChecked(patch, codec, romCrc, rom, Problem::none, sameSize,
                                     targetSized);
  }
  if (overlay != nullptr) {
    RecordSource beside(records);
    PatchReader actions(beside, codec, 0);
    if (applyBeside(actions, codec, rom, *overlay) == Problem::none) {
      return patchdetail::closeChecked(patch, codec, romCrc, rom, Problem::none, sameSize,
                                       targetSized);
    }
    overlay->clear();  // again, in place, where whatever stopped it is said
    rom.setCrc(romCrc);
  }
  KeptSource kept;
  RecordSource look(records);
  PatchReader lookReader(look, codec, 0);
  if (gather(lookReader, rom, kept)) {
    RecordSource again(records);
    PatchReader actions(again, codec, 0);
    problem = applyInPlace(actions, codec, rom, kept);
  } else {
    RecordSource again(records);
    PatchReader actions(again, codec, 0);
    RomBuffer target;
    problem = buildBeside(actions, rom, target.bytes(), targetSize);
    if (problem == Problem::none) {
      rom.assign(std::move(target.bytes()));
    }
  }
  return patchdetail::closeChecked(patch, codec, romCrc, rom, problem, sameSize, targetSized);
}

}  // namespace kovrel
