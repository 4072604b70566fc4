#include "fileio.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace kovrel {

namespace {
// Copies of a repeated block per writev; far below any system's IOV_MAX.
constexpr std::size_t kRepeatsPerCall = 256;
// Bounds one in-kernel copy so its count fits ssize_t on every system.
constexpr std::uint64_t kMaxTransfer = 1U << 30;

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
}  // namespace

bool guardStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // open() takes the lowest free descriptor: the one just found closed.
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF &&
        ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) {
      return false;
    }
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
  const int result = ::close(fd_);
  fd_ = -1;
  return result == 0 ? 0 : errno;
}

int InputFile::open(const char* path) {
  close();
  fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    return errno;
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    close();
    return EISDIR;
  }
  return 0;
}

ReadResult InputFile::read(unsigned char* dst, std::size_t capacity) {
  for (;;) {
    const ssize_t got = ::read(fd_, dst, capacity);
    if (got >= 0) {
      return {static_cast<std::size_t>(got), 0};
    }
    if (errno != EINTR) {
      return {0, errno};
    }
  }
}

bool InputFile::extendsPast(std::uint64_t offset) {
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    return static_cast<std::uint64_t>(st.st_size) > offset;
  }
  // A pipe or device only tells by giving one more byte.
  unsigned char probe = 0;
  return read(&probe, 1).size > 0;
}

CreateResult OutputFile::create(const char* path, std::initializer_list<const FileHandle*> inputs) {
  close();
  // Not O_TRUNC: an input opened here by another name must come out untouched.
  fd_ = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    return {false, errno};
  }
  struct stat out {};
  if (::fstat(fd_, &out) != 0) {
    const int error = errno;
    close();
    return {false, error};
  }
  for (const FileHandle* input : inputs) {
    struct stat in {};
    if (input->isOpen() && ::fstat(input->fd_, &in) == 0 && sameFile(in, out)) {
      close();
      return {true, 0};
    }
  }
  // Devices and pipes cannot be truncated and need not be. An empty file is left alone:
  // on ext4 a truncation also makes the close wait for the data to be written out.
  if (S_ISREG(out.st_mode) && out.st_size > 0 && ::ftruncate(fd_, 0) != 0) {
    const int error = errno;
    close();
    return {false, error};
  }
  return {};
}

Result OutputFile::write(const unsigned char* src, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd_, src, size);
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
  std::array<iovec, kRepeatsPerCall> vectors{};
  for (iovec& v : vectors) {
    v.iov_base = const_cast<unsigned char*>(block);
    v.iov_len = size;
  }
  while (count > 0) {
    const auto batch = static_cast<int>(std::min<std::uint64_t>(count, vectors.size()));
    const ssize_t put = ::writev(fd_, vectors.data(), batch);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return {Status::writeError, put < 0 ? errno : EIO};
    }
    const auto done = static_cast<std::size_t>(put);
    count -= done / size;
    // A short writev can stop inside a block: finish that one by hand.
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
  while (moved < size && kernelCopy_ != KernelCopy::none) {
    const auto want = static_cast<std::size_t>(std::min(size - moved, kMaxTransfer));
    const ssize_t n = kernelCopy_ == KernelCopy::copyFileRange
                          ? ::copy_file_range(input->fd_, nullptr, fd_, nullptr, want, 0)
                          : ::sendfile(fd_, input->fd_, nullptr, want);
    if (n > 0) {
      moved += static_cast<std::uint64_t>(n);
    } else if (n == 0) {
      break;  // end of the source
    } else if (errno != EINTR) {
      // Unsupported here, or a real fault: either way the plain path will tell.
      kernelCopy_ =
          kernelCopy_ == KernelCopy::copyFileRange ? KernelCopy::sendFile : KernelCopy::none;
    }
  }
  return moved;
}

}  // namespace kovrel
