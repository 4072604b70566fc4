#include "system/fileio.h"

#include <algorithm>
#include <cerrno>

#include "system/platform.h"

namespace kovrel {

namespace {
// Bounds one in-kernel copy so its count fits ssize_t on every system.
constexpr std::uint64_t kMaxTransfer = 1U << 30;

bool sameFile(const platform::FileInfo& a, const platform::FileInfo& b) {
  return a.volume == b.volume && a.index == b.index;
}
}  // namespace

bool guardStandardDescriptors() {
  platform::reportBrokenPipes();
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
  fd_ = platform::openForReading(path);
  if (fd_ < 0) {
    return errno;
  }
  platform::FileInfo info;
  if (platform::describe(fd_, info) == 0 && info.directory) {
    close();
    return EISDIR;
  }
  return 0;
}

int InputFile::openRegular(const char* path) {
  close();
  fd_ = platform::openWithoutWaiting(path);
  if (fd_ < 0) {
    return errno;
  }
  platform::FileInfo info;
  if (platform::describe(fd_, info) != 0) {
    const int error = errno;
    close();
    return error;
  }
  if (!info.regular || info.device) {
    close();
    return kNotRegular;
  }
  return 0;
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

CreateResult OutputFile::create(const char* path, const std::vector<platform::FileInfo>& inputs,
                                const std::vector<platform::FileInfo>& made) {
  close();
  file_ = {};
  if (platform::isDeviceName(path)) {
    return {Refusal::device, 0};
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
  if (out.device) {
    close();
    return {Refusal::device, 0};
  }
  for (const platform::FileInfo& in : inputs) {
    if (sameFile(in, out)) {
      close();
      return {Refusal::input, 0};
    }
  }
  for (const platform::FileInfo& earlier : made) {
    if (earlier.regular && out.regular && sameFile(earlier, out)) {
      close();
      return {Refusal::earlier, 0};
    }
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
