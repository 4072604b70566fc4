// A patch's changes to a mapped ROM kept beside it, in order, and laid over each part of the
// ROM as it is handed out: the mapping is only read, so no page of it is copied. For patches
// that overwrite the ROM and keep its size, front to back (IPS and UPS mostly are). The ROM's
// buffer notes each change kept, so that its CRC-32 is the patched ROM's while the changes are
// carried (RomBuffer::crc): a pass over its bytes alone would not be.
#ifndef KOVRELINJECTOR_PATCHOVERLAY_H
#define KOVRELINJECTOR_PATCHOVERLAY_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rom/patch/rombuffer.h"

namespace kovrel {

namespace patchdetail {
// XORs `n` bytes of `bytes` into `out`.
void xorInto(unsigned char* out, const unsigned char* bytes, std::size_t n);
}  // namespace patchdetail

class PatchOverlay {
 public:
  enum class Kind : unsigned char {
    copy,     // the run's bytes stand for the ROM's
    fill,     // one byte, repeated
    xorWith,  // the ROM's bytes XORed with the run's
  };
  // A run of `size` bytes at `at`, at or past the end of the last: where its bytes go (one for
  // a fill).
  unsigned char* add(std::uint64_t at, std::size_t size, Kind kind);
  bool empty() const { return runs_.empty(); }
  // Room for `bytes` bytes of runs, so that the bytes kept are not moved as they grow.
  void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
  // Calls `f(at, bytes, size, kind)` for each run, front to back.
  template <typename F>
  void forEach(F&& f) const {
    for (const Run& run : runs_) {
      f(run.at, bytes_.data() + run.from, static_cast<std::size_t>(run.size), run.kind);
    }
  }
  std::uint64_t end() const { return runs_.empty() ? 0 : runs_.back().at + runs_.back().size; }
  // Whether a run meets the `size` bytes at `at`.
  bool meets(std::uint64_t at, std::size_t size) const;
  // Lays the runs over `dst`, which holds the ROM's `size` bytes at `at`.
  void layOver(unsigned char* dst, std::uint64_t at, std::size_t size) const;
  // Writes every run into the ROM itself (its changes noted already), and holds none after.
  void applyTo(RomBuffer& rom);
  void clear();

 private:
  struct Run {
    std::uint64_t at;
    std::uint64_t size;
    std::size_t from;  // in bytes_
    Kind kind;
  };
  // The first run that ends past `at`.
  std::vector<Run>::const_iterator firstPast(std::uint64_t at) const;

  std::vector<Run> runs_;
  Bytes bytes_;
};

}  // namespace kovrel

#endif
