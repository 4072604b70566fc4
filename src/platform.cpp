#include "platform.h"

#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#else
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#endif

namespace kovrel::platform {

#ifdef _WIN32

namespace {
// The C runtime counts in int.
unsigned int clampCount(std::size_t size) {
  return static_cast<unsigned int>(std::min<std::size_t>(size, INT_MAX));
}

// Windows refuses to open a folder with EACCES; say what it is.
int openFile(const char* path, int flags) {
  const int fd = ::_open(path, flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0 && errno == EACCES) {
    struct _stat64 st {};
    if (::_stat64(path, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR) {
      errno = EISDIR;
    }
  }
  return fd;
}
}  // namespace

const KernelCopy kFirstKernelCopy = KernelCopy::none;

bool isOpen(int fd) {
  // -2 marks a standard stream the process was started without.
  return ::_get_osfhandle(fd) >= 0;
}

bool openNullOn(int fd) {
  const int null = ::_open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
  if (null < 0) {
    return false;
  }
  const bool ok = null == fd || ::_dup2(null, fd) == 0;
  if (null != fd) {
    ::_close(null);
  }
  return ok;
}

int openForReading(const char* path) {
  return openFile(path, _O_RDONLY);
}

int openForWriting(const char* path) {
  return openFile(path, _O_WRONLY | _O_CREAT);
}

Count read(int fd, void* dst, std::size_t size) {
  return ::_read(fd, dst, clampCount(size));
}

Count write(int fd, const void* src, std::size_t size) {
  return ::_write(fd, src, clampCount(size));
}

Count writeCopies(int fd, const void* block, std::size_t size, std::uint64_t /*copies*/) {
  return write(fd, block, size);
}

int close(int fd) {
  return ::_close(fd);
}

int truncateToEmpty(int fd) {
  const errno_t error = ::_chsize_s(fd, 0);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

int describe(int fd, FileInfo& info) {
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0) {
    return -1;
  }
  info.directory = (st.st_mode & _S_IFMT) == _S_IFDIR;
  info.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  info.size = static_cast<std::uint64_t>(st.st_size);
  // The C runtime has no inode numbers; the volume and file index are their equivalent.
  BY_HANDLE_FILE_INFORMATION id{};
  // The C runtime hands out its handles as integers.
  auto* const handle =
      reinterpret_cast<HANDLE>(::_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
  if (info.regular && ::GetFileInformationByHandle(handle, &id) != 0) {
    info.device = id.dwVolumeSerialNumber;
    info.index = (std::uint64_t{id.nFileIndexHigh} << 32) | id.nFileIndexLow;
  } else {
    // Unknown: give each descriptor an identity of its own, so it matches nothing.
    info.device = UINT64_MAX;
    info.index = static_cast<std::uint64_t>(fd);
  }
  return 0;
}

KernelCopy nextKernelCopy(KernelCopy /*method*/) {
  return KernelCopy::none;
}

Count kernelCopy(KernelCopy /*method*/, int /*in*/, int /*out*/, std::size_t /*size*/) {
  errno = ENOSYS;
  return -1;
}

#else

namespace {
// Copies of a repeated block per writev; far below any system's IOV_MAX.
constexpr std::size_t kMaxCopies = 256;
}  // namespace

const KernelCopy kFirstKernelCopy = KernelCopy::copyFileRange;

bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) >= 0 || errno != EBADF;
}

bool openNullOn(int fd) {
  const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  if (null < 0) {
    return false;
  }
  // open() takes the lowest free descriptor, so this is `fd` when all below it are open.
  const bool ok = null == fd || ::dup2(null, fd) == fd;
  if (null != fd) {
    ::close(null);
  }
  return ok;
}

int openForReading(const char* path) {
  return ::open(path, O_RDONLY | O_CLOEXEC);
}

int openForWriting(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}

Count read(int fd, void* dst, std::size_t size) {
  return ::read(fd, dst, size);
}

Count write(int fd, const void* src, std::size_t size) {
  return ::write(fd, src, size);
}

Count writeCopies(int fd, const void* block, std::size_t size, std::uint64_t copies) {
  std::array<iovec, kMaxCopies> vectors{};
  for (iovec& v : vectors) {
    v.iov_base = const_cast<void*>(block);
    v.iov_len = size;
  }
  return ::writev(fd, vectors.data(),
                  static_cast<int>(std::min<std::uint64_t>(copies, kMaxCopies)));
}

int close(int fd) {
  return ::close(fd);
}

int truncateToEmpty(int fd) {
  return ::ftruncate(fd, 0);
}

int describe(int fd, FileInfo& info) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return -1;
  }
  info.directory = S_ISDIR(st.st_mode);
  info.regular = S_ISREG(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.index = static_cast<std::uint64_t>(st.st_ino);
  return 0;
}

KernelCopy nextKernelCopy(KernelCopy method) {
  // sendfile works on more pairs of files than copy_file_range (before Linux 5.3, only
  // within one file system).
  return method == KernelCopy::copyFileRange ? KernelCopy::sendFile : KernelCopy::none;
}

Count kernelCopy(KernelCopy method, int in, int out, std::size_t size) {
  switch (method) {
    case KernelCopy::copyFileRange:
      return ::copy_file_range(in, nullptr, out, nullptr, size, 0);
    case KernelCopy::sendFile:
      return ::sendfile(out, in, nullptr, size);
    case KernelCopy::none:
      break;
  }
  errno = ENOSYS;
  return -1;
}

#endif

}  // namespace kovrel::platform
