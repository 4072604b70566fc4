// The ROM a patch is applied to: bytes of the process's own, or a plain ROM file mapped
// privately, so that a patch that only overwrites copies no more than the pages it writes. It
// keeps the CRC-32 of its content from the one it was given and the changes noted since,
// while they are few and the size stays, so that a patch that keeps the size needs no pass.
// The changes also tell the CRC-32 the content had from the one it has later, so that the
// pass made as the patched ROM is written out can serve for both.
#ifndef KOVRELINJECTOR_ROMBUFFER_H
#define KOVRELINJECTOR_ROMBUFFER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rom/codec.h"
#include "rom/stream.h"

namespace kovrel {

using Bytes = std::vector<unsigned char>;

class RomBuffer {
 public:
  RomBuffer() = default;
  explicit RomBuffer(Bytes bytes) : bytes_(std::move(bytes)) {}
  explicit RomBuffer(std::unique_ptr<Mapping> mapping)
      : mapping_(std::move(mapping)), size_(mapping_->size()) {}

  std::size_t size() const { return mapping_ ? size_ : bytes_.size(); }
  bool empty() const { return size() == 0; }
  unsigned char* data() { return mapping_ ? mapping_->data() : bytes_.data(); }
  const unsigned char* data() const { return mapping_ ? mapping_->data() : bytes_.data(); }
  unsigned char& operator[](std::size_t at) { return data()[at]; }
  unsigned char operator[](std::size_t at) const { return data()[at]; }
  // Whether the bytes are still the file's mapping.
  bool mapped() const { return mapping_ != nullptr; }
  // Whether no other program has written the mapped file since (see Mapping::unchanged).
  bool fileUnchanged() const { return mapping_ == nullptr || mapping_->unchanged(); }

  // As a vector's: bytes past the old end read as zeros. A mapping grown past the file's size
  // becomes bytes of the process's own.
  void resize(std::size_t size);
  void reserve(std::size_t size);
  std::size_t capacity() const { return mapping_ ? mapping_->size() : bytes_.capacity(); }
  void shrinkToFit();
  // Takes `bytes` as the content, and lets the mapping go.
  void assign(Bytes&& bytes);
  Bytes& bytes() { return bytes_; }  // the process's own bytes, unless mapped()

  // The CRC-32 of the content is `crc`.
  void setCrc(std::uint32_t crc);
  // The changes from here on are noted against the content as it is, whose CRC-32 is not known
  // yet: it comes from a later one (baseFrom), or from a pass over `codec` made before the
  // changes stop telling it.
  void startUnknown(Codec& codec);
  // Whether the CRC-32 of the content at startUnknown() is still to be found from a later one.
  bool baseUnknown() const { return !known_ && combining_; }
  // The CRC-32 the content had at setCrc() or startUnknown(), once known.
  std::uint32_t baseCrc() const { return crc_; }
  // The same, from `now`, the CRC-32 of the content now; only while baseUnknown().
  std::uint32_t baseFrom(std::uint32_t now) const;
  // The CRC-32 of the content: from the last one set and the changes noted since, while they
  // are few and the size is the same; else by a pass, which is set as the new one.
  std::uint32_t crc(Codec& codec);
  // Whether changes are still noted: a pass is otherwise made at crc().
  bool combining() const { return combining_; }
  // Whether one more change can be noted and the noting go on.
  bool roomForChange() const;
  // The linear part of the CRC-32 of `size` bytes at `at` (see crc32Linear).
  std::uint32_t linear(Codec& codec, std::size_t at, std::size_t size) const;
  // The bytes that end at `end` were XORed with bytes whose linear part is `linear`.
  void noteXor(std::uint64_t end, std::uint32_t linear);
  // Writes `size` bytes at `at`, inside the content, noting the change.
  void write(Codec& codec, std::size_t at, const unsigned char* src, std::size_t size);

 private:
  void own(std::size_t capacity);
  void sizeChanged();
  // Where the base is still unknown and the changes are about to stop telling it: a pass.
  void findBase();

  std::unique_ptr<Mapping> mapping_;
  std::size_t size_ = 0;  // of the mapping's content
  Bytes bytes_;
  bool known_ = false;
  bool combining_ = false;
  std::uint32_t crc_ = 0;   // as set, or found
  Codec* codec_ = nullptr;  // for the pass findBase() makes
  // The linear part of the XOR of the content then and now, up to deltaEnd_: changes come
  // mostly front to back, and each is then carried only over the gap to the next.
  std::uint32_t delta_ = 0;
  std::uint64_t deltaEnd_ = 0;
  std::uint64_t changes_ = 0;
  std::uint64_t crcSize_ = 0;  // the size when crc_ was set
};

}  // namespace kovrel

#endif
