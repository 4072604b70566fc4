// In-memory streams for driving the reader and writer without files: they can hand
// out short reads and fail at a chosen byte, as a pipe or a failing disk would.
#ifndef KOVRELINJECTOR_TESTS_MEMORY_STREAMS_H
#define KOVRELINJECTOR_TESTS_MEMORY_STREAMS_H

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "image/datafile.h"
#include "rom/stream.h"

namespace kovrel::testing {

using Bytes = std::vector<unsigned char>;
constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

class MemorySource : public Source {
 public:
  explicit MemorySource(Bytes data, std::size_t maxRead = kNever, std::size_t failAt = kNever,
                        bool seekable = false)
      : data_(std::move(data)), maxRead_(maxRead), failAt_(failAt), seekable_(seekable) {}

  ReadResult read(unsigned char* dst, std::size_t capacity) override {
    requested_ = std::max(requested_, position_ + capacity);
    if (position_ >= failAt_) {
      return {0, EIO};
    }
    const std::size_t n =
        std::min({capacity, maxRead_, data_.size() - position_, failAt_ - position_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), n, dst);
    position_ += n;
    return {n, 0};
  }

  // A seekable source stands for a regular file, the others for a pipe.
  std::optional<std::uint64_t> size() override {
    return seekable_ ? std::optional<std::uint64_t>(data_.size()) : std::nullopt;
  }
  int seekTo(std::uint64_t offset) override {
    if (!seekable_) {
      return ESPIPE;
    }
    position_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, data_.size()));
    return 0;
  }

  std::size_t consumed() const { return position_; }
  // The furthest offset any read asked for.
  std::size_t requested() const { return requested_; }

 private:
  Bytes data_;
  std::size_t maxRead_;
  std::size_t failAt_;
  bool seekable_;
  std::size_t position_ = 0;
  std::size_t requested_ = 0;
};

class MemorySink : public Sink {
 public:
  explicit MemorySink(std::size_t capacity = kNever) : capacity_(capacity) {}

  Result write(const unsigned char* src, std::size_t size) override {
    const std::size_t room = capacity_ - std::min(capacity_, data.size());
    data.insert(data.end(), src, src + std::min(size, room));
    return size <= room ? Result{} : Result{Status::writeError, ENOSPC};
  }

  Bytes data;

 private:
  std::size_t capacity_;
};

// Appends `value` as `size` bytes, least significant first, as ZIP and 7-Zip store numbers.
inline void le(Bytes& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  }
}

inline Bytes pattern(std::size_t size, unsigned seed = 1) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] =
        static_cast<unsigned char>((i * 31 + static_cast<std::size_t>(seed) * 7 + (i >> 8)) & 0xFF);
  }
  return bytes;
}

// A data file's header: the three chunk lengths, big-endian, then the version bytes.
inline Bytes headerBytes(std::int32_t c0, std::int32_t c1, std::int32_t c2,
                         const std::array<unsigned char, 4>& versions = {}) {
  Bytes bytes(DataFile::kHeaderSize, 0);
  const std::int32_t lengths[] = {c0, c1, c2};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto value = static_cast<std::uint32_t>(lengths[i]);
    for (std::size_t k = 0; k < 4; ++k) {
      bytes[4 * i + k] = static_cast<unsigned char>(value >> (24 - 8 * k));
    }
  }
  std::copy(versions.begin(), versions.end(), bytes.begin() + 12);
  return bytes;
}

}  // namespace kovrel::testing

#endif
