// Byte streams the data-file reader and the output-image writer work on, so that
// neither knows about paths, descriptors or the console.
#ifndef KOVRELINJECTOR_STREAM_H
#define KOVRELINJECTOR_STREAM_H

#include <cstddef>
#include <cstdint>

namespace kovrel {

// Bytes that pass through this process move in blocks of this size: large enough to keep
// system calls rare, small enough to stay in cache.
constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

struct ReadResult {
  std::size_t size = 0;  // 0 with error 0 means end of input
  int error = 0;         // errno-style code, 0 when the read succeeded
};

class Source {
 public:
  virtual ~Source() = default;
  // Reads at most `capacity` bytes; a short read is not an end of input.
  virtual ReadResult read(unsigned char* dst, std::size_t capacity) = 0;

  // Whether the source holds more than `offset` bytes, once `offset` bytes have been read.
  // A stream only tells by giving one more byte; a read error counts as no.
  virtual bool extendsPast(std::uint64_t /*offset*/) {
    unsigned char probe = 0;
    return read(&probe, 1).size > 0;
  }
};

enum class Status {
  ok,
  truncated,  // the data file ended before a rule was met
  readError,
  writeError,
};

struct Result {
  Status status = Status::ok;
  int error = 0;  // errno-style reason for readError and writeError
  bool ok() const { return status == Status::ok; }
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all `size` bytes, or fails with Status::writeError.
  virtual Result write(const unsigned char* src, std::size_t size) = 0;

  // Writes the `size` bytes at `block` `count` times over.
  virtual Result writeRepeated(const unsigned char* block, std::size_t size, std::uint64_t count) {
    for (; count > 0; --count) {
      if (const Result r = write(block, size); !r.ok()) {
        return r;
      }
    }
    return {};
  }

  // Moves up to `size` bytes from `source` without passing them through this process,
  // where the system can. Returns how many moved. Whatever is left (at the end of the
  // source, on an error, or where no such path exists) the caller copies through a
  // buffer, which meets the end or the error itself and reports it.
  virtual std::uint64_t transferFrom(Source& /*source*/, std::uint64_t /*size*/) { return 0; }
};

}  // namespace kovrel

#endif
