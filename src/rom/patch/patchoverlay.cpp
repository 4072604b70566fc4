/*
 * Keeps a patch's changes as runs in offset order, their bytes end to end in one buffer. Adding
 * only appends, so the caller's front-to-back order is what makes the binary search by offset
 * work. Laying over clips each run to the window asked for.
 */
#include "rom/patch/patchoverlay.h"

#include <algorithm>
#include <cstring>

namespace kovrel {

namespace patchdetail {

// Eight bytes at a time: both are bytes, so the compiler must assume they overlap and would
// take them one by one.
void xorInto(unsigned char* out, const unsigned char* bytes, std::size_t n) {
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= n; i += sizeof(std::uint64_t)) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, out + i, sizeof a);
    std::memcpy(&b, bytes + i, sizeof b);
    a ^= b;
    std::memcpy(out + i, &a, sizeof a);
  }
  for (; i < n; ++i) {
    out[i] ^= bytes[i];
  }
}

}  // namespace patchdetail

unsigned char* PatchOverlay::add(std::uint64_t at, std::size_t size, Kind kind) {
  const std::size_t from = bytes_.size();
  bytes_.resize(from + (kind == Kind::fill ? 1 : size));
  runs_.push_back({at, size, from, kind});
  // Good only until the next add, which may move the buffer; the runs' own offsets survive that.
  return bytes_.data() + from;
}

std::vector<PatchOverlay::Run>::const_iterator PatchOverlay::firstPast(std::uint64_t at) const {
  // With runs over 10 to 13 and 20 to 23, an `at` of 14 finds the second.
  return std::upper_bound(runs_.begin(), runs_.end(), at, [](std::uint64_t offset, const Run& run) {
    return offset < run.at + run.size;
  });
}

bool PatchOverlay::meets(std::uint64_t at, std::size_t size) const {
  const auto run = firstPast(at);
  return run != runs_.end() && run->at < at + size;
}

void PatchOverlay::layOver(unsigned char* dst, std::uint64_t at, std::size_t size) const {
  for (auto run = firstPast(at); run != runs_.end() && run->at < at + size; ++run) {
    // A run of 50 at 100 and a window of 10 at 120 give `from` 120 and `n` 10, 20 bytes into the
    // run.
    const std::uint64_t from = std::max(run->at, at);
    const auto n = static_cast<std::size_t>(std::min(run->at + run->size, at + size) - from);
    unsigned char* out = dst + (from - at);
    const unsigned char* bytes = bytes_.data() + run->from;
    switch (run->kind) {
      case Kind::copy:
        std::memcpy(out, bytes + (from - run->at), n);
        break;
      case Kind::fill:
        std::memset(out, bytes[0], n);
        break;
      case Kind::xorWith:
        patchdetail::xorInto(out, bytes + (from - run->at), n);
        break;
    }
  }
}

void PatchOverlay::applyTo(RomBuffer& rom) {
  if (!runs_.empty()) {
    layOver(rom.data(), 0, rom.size());
  }
  // XOR runs laid a second time would undo themselves, so none may stay.
  clear();
}

void PatchOverlay::clear() {
  runs_.clear();
  // The swap frees the memory, which a vector's clear() would keep.
  Bytes().swap(bytes_);
}

}  // namespace kovrel
