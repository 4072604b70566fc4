// The few system calls whose spelling or support differs between POSIX and Windows. The
// file policy is written once on top of these; where a system lacks a fast path, the
// portable one stands in.
#ifndef KOVRELINJECTOR_PLATFORM_H
#define KOVRELINJECTOR_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace kovrel::platform {

// Byte counts, or -1 with errno set.
using Count = std::int64_t;

// Whether descriptor `fd` refers to anything.
bool isOpen(int fd);
// Puts the null device on `fd`; false when it cannot be opened.
bool openNullOn(int fd);

// Open as binary and not inherited by child processes; -1 with errno set. A folder is
// refused with EISDIR, whatever the system would say.
int openForReading(const char* path);
// Creates the file if need be, but never truncates it.
int openForWriting(const char* path);
Count read(int fd, void* dst, std::size_t size);
Count write(int fd, const void* src, std::size_t size);
// Writes up to `copies` copies of the block at once where the system has gathered writes,
// else one; returns the bytes written, which may end inside a copy.
Count writeCopies(int fd, const void* block, std::size_t size, std::uint64_t copies);
int close(int fd);
int truncateToEmpty(int fd);  // 0, or -1 with errno set

struct FileInfo {
  bool directory = false;
  bool regular = false;
  std::uint64_t size = 0;
  // Together they name the file itself, whatever path or link reached it.
  std::uint64_t device = 0;
  std::uint64_t index = 0;
};
int describe(int fd, FileInfo& info);  // 0, or -1 with errno set

// Copies inside the kernel, fastest first. Where there is none, `none` comes first.
enum class KernelCopy { copyFileRange, sendFile, none };
extern const KernelCopy kFirstKernelCopy;
// The one to try once `method` has been refused.
KernelCopy nextKernelCopy(KernelCopy method);
// Up to `size` bytes from `in` to `out` by `method`; 0 at the end of `in`.
Count kernelCopy(KernelCopy method, int in, int out, std::size_t size);

}  // namespace kovrel::platform

#endif
