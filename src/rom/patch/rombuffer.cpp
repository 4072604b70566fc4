#include "rom/patch/rombuffer.h"

#include <algorithm>
#include <cstring>

#include "rom/crc32.h"

namespace kovrel {

namespace {
// A change noted costs a few 32-bit products, carried over the gap to the next; a pass, a few
// bytes' time for each byte. Measured with the hardware CRC-32 over 4 MiB: 2,048 changes 2 KiB
// apart take 0.44 ms, a pass 0.68 ms; past one change for each 2 KiB, a pass is made instead.
constexpr std::uint64_t kBytesPerChange = 2048;
constexpr std::uint64_t kChangesAlways = 64;
}  // namespace

void RomBuffer::own(std::size_t capacity) {
  Bytes owned;
  owned.reserve(std::max(capacity, size_));
  owned.assign(mapping_->data(), mapping_->data() + size_);
  mapping_.reset();
  bytes_.swap(owned);
}

void RomBuffer::sizeChanged() {
  findBase();
  combining_ = false;
}

void RomBuffer::findBase() {
  if (baseUnknown() && codec_ != nullptr) {
    crc_ = baseFrom(codec_->crc32(0, data(), size()));
    known_ = true;
  }
}

void RomBuffer::resize(std::size_t size) {
  if (size != this->size()) {
    sizeChanged();
  }
  if (!mapping_) {
    bytes_.resize(size);
    return;
  }
  if (size > mapping_->size()) {
    own(size);
    bytes_.resize(size);
    return;
  }
  if (size > size_) {
    std::memset(mapping_->data() + size_, 0, size - size_);
  }
  size_ = size;
}

void RomBuffer::reserve(std::size_t size) {
  if (!mapping_) {
    bytes_.reserve(size);
  } else if (size > mapping_->size()) {
    own(size);
  }
}

void RomBuffer::shrinkToFit() {
  if (!mapping_) {
    bytes_.shrink_to_fit();
  }
}

void RomBuffer::assign(Bytes&& bytes) {
  findBase();
  if (bytes.size() != size()) {
    sizeChanged();
  }
  mapping_.reset();
  size_ = 0;
  bytes_.swap(bytes);
  Bytes().swap(bytes);
}

void RomBuffer::setCrc(std::uint32_t crc) {
  known_ = true;
  combining_ = true;
  crc_ = crc;
  delta_ = 0;
  deltaEnd_ = 0;
  changes_ = 0;
  crcSize_ = size();
}

void RomBuffer::startUnknown(Codec& codec) {
  setCrc(0);
  known_ = false;
  codec_ = &codec;
}

std::uint32_t RomBuffer::baseFrom(std::uint32_t now) const {
  return now ^ crc32AfterZeros(delta_, crcSize_ - deltaEnd_);
}

std::uint32_t RomBuffer::crc(Codec& codec) {
  if (baseUnknown()) {
    // The pass asked for tells the base too.
    const std::uint32_t now = codec.crc32(0, data(), size());
    crc_ = baseFrom(now);
    known_ = true;
    return now;
  }
  if (!known_ || !combining_ || crcSize_ != size()) {
    setCrc(codec.crc32(0, data(), size()));
  }
  return crc_ ^ crc32AfterZeros(delta_, crcSize_ - deltaEnd_);
}

std::uint32_t RomBuffer::linear(Codec& codec, std::size_t at, std::size_t size) const {
  return crc32Linear(codec.crc32(kCrc32LinearStart, data() + at, size));
}

bool RomBuffer::roomForChange() const {
  return combining_ && changes_ + 1 <= std::max(kChangesAlways, crcSize_ / kBytesPerChange);
}

void RomBuffer::noteXor(std::uint64_t end, std::uint32_t linear) {
  if (!combining_) {
    return;
  }
  if (end >= deltaEnd_) {
    delta_ = crc32AfterZeros(delta_, end - deltaEnd_) ^ linear;
    deltaEnd_ = end;
  } else {
    delta_ ^= crc32AfterZeros(linear, deltaEnd_ - end);
  }
  if (++changes_ > std::max(kChangesAlways, crcSize_ / kBytesPerChange)) {
    findBase();
    combining_ = false;  // a pass is quicker now
  }
}

void RomBuffer::write(Codec& codec, std::size_t at, const unsigned char* src, std::size_t size) {
  if (size == 0) {
    return;
  }
  const bool noted = combining_;
  const std::uint32_t before = noted ? linear(codec, at, size) : 0;
  std::memcpy(data() + at, src, size);
  if (noted) {
    noteXor(at + size, before ^ linear(codec, at, size));
  }
}

}  // namespace kovrel
