#include "system/fileio.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "system/platform.h"

namespace kovrel {

namespace {
// Bounds one in-kernel copy so its count fits ssize_t on every system.
constexpr std::uint64_t kMaxTransfer = 1U << 30;
}  // namespace

bool sameFile(const platform::FileInfo& a, const platform::FileInfo& b) {
  return a.volume == b.volume && a.index == b.index;
}

StandardStreams streamsOn(const platform::FileInfo& file) {
  const auto on = [&file](int fd) {
    platform::FileInfo stream;
    return platform::describe(fd, stream) == 0 &&
           (stream.regular || stream.fifo || platform::isTerminal(fd)) && sameFile(stream, file);
  };
  return {on(0), on(1), on(2)};
}

bool guardStandardDescriptors() {
  platform::reportFailedWritesAsErrors();
  for (int fd = 0; fd <= 2; ++fd) {
    if (!platform::isOpen(fd) && !platform::openNullOn(fd)) {
      return false;
    }
    platform::useBinaryMode(fd);
  }
  return true;
}

FileHandle::~FileHandle() {
  close();
}

int FileHandle::close() {
  if (fd_ < 0) {
    return 0;
  }
  const int result = platform::close(fd_);
  fd_ = -1;
  return result == 0 ? 0 : errno;
}

int FileHandle::describe(platform::FileInfo& info) const {
  return platform::describe(fd_, info) == 0 ? 0 : errno;
}

int InputFile::open(const char* path) {
  close();
  return adopt(platform::openForReading(path), false);
}

int InputFile::openRegular(const char* path) {
  close();
  return adopt(platform::openWithoutWaiting(path), true);
}

int InputFile::adopt(int fd, bool regularOnly) {
  fd_ = fd;
  if (fd_ < 0) {
    return errno;
  }
  platform::FileInfo info;
  const bool described = platform::describe(fd_, info) == 0;
  const int error = described ? 0 : errno;
  // A file that cannot be told is not taken for a regular one; any other open keeps it.
  const int refusal = info.directory                                  ? EISDIR
                      : regularOnly && !described                     ? error
                      : regularOnly && (!info.regular || info.device) ? kNotRegular
                                                                      : 0;
  if (refusal != 0) {
    close();
  }
  return refusal;
}

ReadResult InputFile::read(unsigned char* dst, std::size_t capacity) {
  for (;;) {
    const platform::Count got = platform::read(fd_, dst, capacity);
    if (got >= 0) {
      return {static_cast<std::size_t>(got), 0};
    }
    if (errno != EINTR) {
      return {0, errno};
    }
  }
}

ReadResult InputFile::finish(std::uint64_t offset) {
  if (const std::optional<std::uint64_t> known = size()) {
    return {*known > offset ? std::size_t{1} : std::size_t{0}, 0};
  }
  return Source::finish(offset);
}

std::optional<std::uint64_t> InputFile::size() {
  platform::FileInfo info;
  if (platform::describe(fd_, info) == 0 && info.regular) {
    return info.size;
  }
  return std::nullopt;
}

int InputFile::seekTo(std::uint64_t offset) {
  return platform::seek(fd_, offset) == 0 ? 0 : errno;
}

namespace {
class FileMapping : public Mapping {
 public:
  // `before`: the file's status taken before it was mapped, so that any write after it shows.
  FileMapping(void* at, std::size_t size, int fd, const platform::FileInfo& before)
      : at_(static_cast<unsigned char*>(at)), size_(size), fd_(fd), before_(before) {}
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping() override { platform::unmap(at_, size_); }
  unsigned char* data() override { return at_; }
  std::size_t size() const override { return size_; }
  bool unchanged() const override {
    platform::FileInfo now;
    return platform::describe(fd_, now) == 0 && now.size == before_.size &&
           now.modified == before_.modified && now.statusChanged == before_.statusChanged;
  }

 private:
  unsigned char* at_;
  std::size_t size_;
  int fd_;  // the InputFile's, open while the mapping is used
  platform::FileInfo before_;
};
}  // namespace

std::unique_ptr<Mapping> InputFile::mapPrivately(std::uint64_t bound) {
  platform::FileInfo info;
  if (platform::describe(fd_, info) != 0 || !info.regular || info.device || info.size == 0 ||
      info.size > bound) {
    return nullptr;
  }
  const auto length = static_cast<std::size_t>(info.size);
  void* at = platform::mapPrivately(fd_, length);
  if (at == nullptr) {
    return nullptr;
  }
  return std::make_unique<FileMapping>(at, length, fd_, info);
}

namespace {
// Why an output that reaches `out` may not be written, or Refusal::none.
Refusal refusalOf(const platform::FileInfo& out, const std::vector<platform::FileInfo>& inputs,
                  const std::vector<platform::FileInfo>& made, const StandardStreams& lines) {
  for (const platform::FileInfo& in : inputs) {
    if (sameFile(in, out)) {
      return Refusal::input;
    }
  }
  // Written into, standard input would give the run its own image, or a pipe that nobody
  // empties would hold it for ever.
  const StandardStreams on = streamsOn(out);
  if (on.input) {
    return Refusal::standardInput;
  }
  if ((on.output && lines.output) || (on.error && lines.error)) {
    return Refusal::messages;
  }
  for (const platform::FileInfo& earlier : made) {
    if (earlier.regular && out.regular && sameFile(earlier, out)) {
      return Refusal::earlier;
    }
  }
  return Refusal::none;
}

bool isSeparator(char c) {
  return c == '/' || c == platform::kPathSeparator;
}

// The new file's name, in the folder of `path`. A collection run cannot meet it: it is hidden,
// ends in none of the extensions a run takes or makes, and its 20 bytes fit any folder whatever
// the length of the name it stands for.
std::string temporaryName(const std::string& path, std::uint64_t seed) {
  std::size_t folder = path.size();
  while (folder > 0 && !isSeparator(path[folder - 1]) &&
         !(platform::kPathSeparator == '\\' && folder == 2 && path[1] == ':')) {
    --folder;
  }
  // splitmix64: neighbouring seeds give unrelated names.
  seed += 0x9E3779B97F4A7C15U;
  seed = (seed ^ (seed >> 30U)) * 0xBF58476D1CE4E5B9U;
  seed = (seed ^ (seed >> 27U)) * 0x94D049BB133111EBU;
  seed ^= seed >> 31U;
  std::string name = path.substr(0, folder) + ".kovrel-";
  for (int shift = 28; shift >= 0; shift -= 4) {
    name += "0123456789abcdef"[(seed >> static_cast<unsigned>(shift)) & 0xFU];
  }
  return name + ".tmp";
}

// Where the names of this process start: another process, or this one a moment before, starts
// elsewhere, and a name that is taken all the same is passed over.
std::uint64_t nameSeed() {
  static std::uint64_t next =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())
       << 20U);
  return next++;
}

// Names tried before a folder full of them is given up on.
constexpr int kNameAttempts = 100;
}  // namespace

OutputFile::~OutputFile() {
  discard();
}

CreateResult OutputFile::create(const char* path, const std::vector<platform::FileInfo>& inputs,
                                const std::vector<platform::FileInfo>& made, Placement placement,
                                const StandardStreams& lines) {
  discard();
  file_ = {};
  if (platform::isDeviceName(path)) {
    return {Refusal::device, 0};
  }
  const std::size_t length = std::char_traits<char>::length(path);
  // A name that ends in a separator can only be a folder: it fails in place as it always has.
  if (placement != Placement::inPlace && length > 0 && !isSeparator(path[length - 1])) {
    platform::FileInfo there;
    if (platform::identify(path, there) == 0) {
      if (const Refusal refusal = refusalOf(there, inputs, made, lines); refusal != Refusal::none) {
        return {refusal, 0};
      }
      if (there.directory) {
        return {Refusal::none, EISDIR};
      }
      // The file a standard stream is open on, as /dev/stdout, /dev/fd/1 or /proc/self/fd/1 lead
      // to: its name belongs to the system, and the bytes go where the stream goes.
      const StandardStreams on = streamsOn(there);
      if (there.regular && !on.input && !on.output && !on.error) {
        return createBeside(path, &there);
      }
      if (there.fifo && placement == Placement::replacingInFolder) {
        return createBeside(path, nullptr);
      }
      // A device, a FIFO or a standard stream's file, named or reached through a link: written
      // in place.
    } else if (errno == ENOENT) {
      return createBeside(path, nullptr);  // nothing there, or a link that leads nowhere
    } else {
      return {Refusal::none, errno};
    }
  }
  // What the open creates is removed again should the name be refused.
  platform::FileInfo before;
  const bool found = platform::identify(path, before) == 0;
  const bool existed = found || errno != ENOENT;
  // Refused before it is opened where that can be told, so that nothing waits on a pipe.
  if (const Refusal refusal = found ? refusalOf(before, inputs, made, lines) : Refusal::none;
      refusal != Refusal::none) {
    return {refusal, 0};
  }
  // Not truncated on opening: an input opened here by another name must come out untouched.
  fd_ = platform::openForWriting(path);
  if (fd_ < 0) {
    return {Refusal::none, errno};
  }
  platform::FileInfo out;
  if (platform::describe(fd_, out) != 0) {
    const int error = errno;
    close();
    return {Refusal::none, error};
  }
  // A terminal would show the image as noise and keep none of it.
  if (out.device || platform::isTerminal(fd_)) {
    close();
    return {Refusal::device, 0};
  }
  if (const Refusal refusal = refusalOf(out, inputs, made, lines); refusal != Refusal::none) {
    close();
    if (!existed) {
      static_cast<void>(platform::removeFile(path));
    }
    return {refusal, 0};
  }
  // Devices and pipes cannot be truncated and need not be. An empty file is left alone:
  // on ext4 a truncation also makes the close wait for the data to be written out.
  if (out.regular && out.size > 0 && platform::truncateToEmpty(fd_) != 0) {
    const int error = errno;
    close();
    return {Refusal::none, error};
  }
  kernelCopy_ = platform::kFirstKernelCopy;
  file_ = out;
  return {};
}

// The new file is created, never opened: no file of that name is reached, whatever it is.
CreateResult OutputFile::createBeside(const char* path, const platform::FileInfo* replaced) {
  {
    // A signal just after the file is made waits for its name to be registered.
    const platform::SignalsHeld held;
    std::string name;
    for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
      name = temporaryName(path, nameSeed());
      fd_ = platform::createExclusive(name.c_str());
      if (fd_ < 0 && errno != EEXIST) {
        return {Refusal::none, errno};
      }
    }
    if (fd_ < 0) {
      return {Refusal::none, EEXIST};
    }
    temporary_ = std::move(name);
    final_ = path;
    platform::removeOnSignal(temporary_.c_str());
  }
  platform::FileInfo out;
  if (platform::describe(fd_, out) != 0) {
    const int error = errno;
    discard();
    return {Refusal::none, error};
  }
  // The file it replaces keeps who may read it; a file that cannot be given its bits is
  // still whole.
  if (replaced != nullptr && replaced->permissions != out.permissions) {
    static_cast<void>(platform::setPermissions(fd_, replaced->permissions));
  }
  kernelCopy_ = platform::kFirstKernelCopy;
  file_ = out;
  return {};
}

int OutputFile::commit() {
  int error = close();
  if (temporary_.empty()) {
    return error;
  }
  // Once renamed, the registered name is free for any other file to take until it is cleared.
  const platform::SignalsHeld held;
  if (error == 0 && platform::replaceFile(temporary_.c_str(), final_.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    discard();
  }
  platform::removeOnSignal(nullptr);
  temporary_.clear();
  return error;
}

void OutputFile::discard() {
  close();
  if (!temporary_.empty()) {
    // Nothing more can be done about a file that cannot be removed; the run fails anyway.
    static_cast<void>(platform::removeFile(temporary_.c_str()));
    platform::removeOnSignal(nullptr);
    temporary_.clear();
  }
}

Result OutputFile::write(const unsigned char* src, std::size_t size) {
  return writeAll(fd_, src, size);
}

Result writeAll(int fd, const unsigned char* src, std::size_t size) {
  while (size > 0) {
    const platform::Count put = platform::write(fd, src, size);
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return {Status::writeError, errno};
    }
    if (put == 0) {
      return {Status::writeError, EIO};
    }
    src += put;
    size -= static_cast<std::size_t>(put);
  }
  return {};
}

Result OutputFile::writeRepeated(const unsigned char* block, std::size_t size,
                                 std::uint64_t count) {
  if (size == 0) {
    return {};
  }
  while (count > 0) {
    const platform::Count put = platform::writeCopies(fd_, block, size, count);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return {Status::writeError, put < 0 ? errno : EIO};
    }
    const auto done = static_cast<std::size_t>(put);
    count -= done / size;
    // A short write can stop inside a block: finish that one by hand.
    if (const std::size_t partial = done % size; partial != 0) {
      if (const Result r = write(block + partial, size - partial); !r.ok()) {
        return r;
      }
      --count;
    }
  }
  return {};
}

std::uint64_t OutputFile::transferFrom(Source& source, std::uint64_t size) {
  auto* input = dynamic_cast<InputFile*>(&source);
  if (input == nullptr) {
    return 0;
  }
  std::uint64_t moved = 0;
  while (moved < size && kernelCopy_ != platform::KernelCopy::none) {
    const auto want = static_cast<std::size_t>(std::min(size - moved, kMaxTransfer));
    const platform::Count n = platform::kernelCopy(kernelCopy_, input->fd_, fd_, want);
    if (n > 0) {
      moved += static_cast<std::uint64_t>(n);
    } else if (n == 0) {
      break;  // end of the source
    } else if (errno != EINTR) {
      // Unsupported here, or a real fault: either way the plain path will tell.
      kernelCopy_ = platform::nextKernelCopy(kernelCopy_);
    }
  }
  return moved;
}

}  // namespace kovrel
