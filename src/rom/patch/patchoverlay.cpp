#include "rom/patch/patchoverlay.h"

#include <algorithm>
#include <cstring>

#include "rom/patch/patch.h"

namespace kovrel {

unsigned char* PatchOverlay::add(std::uint64_t at, std::size_t size, Kind kind) {
  const std::size_t from = bytes_.size();
  bytes_.resize(from + (kind == Kind::fill ? 1 : size));
  runs_.push_back({at, size, from, kind});
  return bytes_.data() + from;
}

std::vector<PatchOverlay::Run>::const_iterator PatchOverlay::firstPast(std::uint64_t at) const {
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
  clear();
}

void PatchOverlay::clear() {
  runs_.clear();
  Bytes().swap(bytes_);
}

}  // namespace kovrel
