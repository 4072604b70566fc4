// Byte streams the data-file reader and the output-image writer work on, so that
// neither knows about paths, descriptors or the console.
#ifndef KOVRELINJECTOR_STREAM_H
#define KOVRELINJECTOR_STREAM_H

#include <cstddef>

namespace kovrel {

// Transfers move through one fixed block; large enough to keep system calls rare.
constexpr std::size_t kBlockSize = 64 * 1024;

struct ReadResult {
  std::size_t size = 0;  // 0 with error 0 means end of input
  int error = 0;         // errno-style code, 0 when the read succeeded
};

class Source {
 public:
  virtual ~Source() = default;
  // Reads at most `capacity` bytes; a short read is not an end of input.
  virtual ReadResult read(unsigned char* dst, std::size_t capacity) = 0;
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
};

}  // namespace kovrel

#endif
