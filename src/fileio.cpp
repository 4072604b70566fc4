#include "fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kovrel {

namespace {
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
  // Devices and pipes cannot be truncated and need not be.
  if (S_ISREG(out.st_mode) && ::ftruncate(fd_, 0) != 0) {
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

}  // namespace kovrel
