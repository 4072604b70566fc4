// Byte streams the data-file reader and the output-image writer work on, so that
// neither knows about paths, descriptors or the console.
#ifndef KOVRELINJECTOR_STREAM_H
#define KOVRELINJECTOR_STREAM_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kovrel {

// Bytes that pass through this process move in blocks of this size: large enough to keep
// system calls rare, small enough to stay in cache.
constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

// An archive, what a member unpacks to, or a converted dump larger than this is no Mega
// Drive ROM, and is never unpacked or read further.
constexpr std::uint64_t kMaxRomSize = std::uint64_t{64} << 20;

// What an input's own structure shows to be wrong once it is being read: an archive's
// member that does not unpack or does not check out, a copier dump cut inside a block.
// `changed`: a mapped ROM file's bytes, handed out, are not those that were checked.
// tooLarge is of what an archive unpacks to, plainTooLarge of a ROM read whole out of no archive.
enum class Damage { none, unpack, checksum, size, tooLarge, plainTooLarge, cutBlock, changed };

struct ReadResult {
  std::size_t size = 0;          // 0 with no error and no damage means end of input
  int error = 0;                 // errno-style code, 0 when the read succeeded
  Damage damage = Damage::none;  // the bytes could be had but do not make a whole input
  bool failed() const { return error != 0 || damage != Damage::none; }
};

// A file's bytes in the process's memory, as the process's own: what is written to them stays
// in the process, and only the pages written are copied. The pages no one writes stay the
// file's, so another program writing to the file reaches them.
class Mapping {
 public:
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  virtual ~Mapping() = default;
  virtual unsigned char* data() = 0;
  virtual std::size_t size() const = 0;
  // Whether the file is still as it was when mapped, as far as its system tells: its size and
  // the times a writer moves.
  virtual bool unchanged() const = 0;
};

class Source {
 public:
  virtual ~Source() = default;
  // Reads at most `capacity` bytes; a short read is not an end of input.
  virtual ReadResult read(unsigned char* dst, std::size_t capacity) = 0;

  // Once `offset` bytes have been read and no more are wanted: whether the source holds
  // more (a size above 0). A stream only tells by giving one more byte. A source that
  // vouches for its whole input (an archive member's CRC-32) reads the rest here, and
  // reports what is wrong with it.
  virtual ReadResult finish(std::uint64_t /*offset*/) {
    unsigned char probe = 0;
    return read(&probe, 1);
  }

  // The size, where the source knows it without reading (a regular file).
  virtual std::optional<std::uint64_t> size() { return std::nullopt; }
  // Moves to `offset` from the start; 0, or an errno (ESPIPE where it cannot, as a pipe).
  virtual int seekTo(std::uint64_t /*offset*/) { return ESPIPE; }
  // The whole of a regular file of at most `bound` bytes, mapped as a Mapping; nullptr for any
  // other source, or where the system cannot map it.
  virtual std::unique_ptr<Mapping> mapPrivately(std::uint64_t /*bound*/) { return nullptr; }

  // The next bytes where the source holds them in memory, so that they need no copy: what
  // read() would give, in place. Valid until the source is next called.
  struct View {
    const unsigned char* data = nullptr;
    ReadResult got;
  };
  // At most `capacity` bytes, counted as read; nothing where the source does not hold its
  // bytes (it then never does, and is read).
  virtual std::optional<View> view(std::size_t /*capacity*/) { return std::nullopt; }
};

// Reads until `size` bytes are in, or the end; the count, or what went wrong.
ReadResult readFully(Source& source, unsigned char* dst, std::size_t size);
// Room for `size` bytes in `bytes`: its capacity doubled as a vector's grows, but where that
// would pass half of `limit`, grown to `limit` at once (or `size`, where it is more), so that
// what is read up to a bound never holds more than the bound, nor its old bytes beside more.
void reserveWithin(std::vector<unsigned char>& bytes, std::size_t size, std::size_t limit);
// Reads `source` to its end, or up to `most` bytes, onto the end of `bytes`, grown as
// reserveWithin grows it: a stream of unknown size is read to one byte past its bound
// (`most`) and never held in more.
ReadResult readWithin(Source& source, std::vector<unsigned char>& bytes, std::size_t most);

// `size` bytes of `file` from where it stands: an archive member's packed data.
class Slice : public Source {
 public:
  Slice(Source& file, std::uint64_t size) : file_(file), left_(size) {}
  ReadResult read(unsigned char* dst, std::size_t capacity) override {
    if (left_ == 0) {
      return {};
    }
    ReadResult got = file_.read(dst, static_cast<std::size_t>(capacity < left_ ? capacity : left_));
    if (!got.failed() && got.size == 0) {
      got.damage = Damage::size;  // the file changed beneath us: it no longer holds the member
    }
    left_ -= got.size;
    return got;
  }

 private:
  Source& file_;
  std::uint64_t left_;
};

enum class Status {
  ok,
  truncated,  // the data file ended before a rule was met
  readError,
  writeError,
  damaged,  // an input is not what its own structure promises
};

struct Result {
  Status status = Status::ok;
  int error = 0;                 // errno-style reason for readError and writeError
  Damage damage = Damage::none;  // what, for Status::damaged
  bool ok() const { return status == Status::ok; }
};

// The Result of a read that went wrong.
inline Result readFailure(const ReadResult& got) {
  return got.damage != Damage::none ? Result{Status::damaged, 0, got.damage}
                                    : Result{Status::readError, got.error};
}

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
