// The few system calls whose spelling or support differs between POSIX and Windows. The
// file policy is written once on top of these; where a system lacks a fast path, the
// portable one stands in.
#ifndef KOVRELINJECTOR_PLATFORM_H
#define KOVRELINJECTOR_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/folderentry.h"

namespace kovrel::platform {

// Byte counts, or -1 with errno set.
using Count = std::int64_t;

// Whether descriptor `fd` refers to anything.
bool isOpen(int fd);
// Puts the null device on `fd`; false when it cannot be opened.
bool openNullOn(int fd);
// A reader of the messages that has gone away (EPIPE), or a file-size limit (EFBIG), makes
// writes fail rather than end the process halfway through the image. The same signals sent
// by another process end it as removeOnSignal says, unless the caller ignores them.
void reportFailedWritesAsErrors();

// The command line's arguments, as UTF-8 wherever the system keeps them in another form.
std::vector<std::string> arguments(int argc, char** argv);

// Paths are UTF-8. Open as binary and not inherited by child processes; -1 with errno set.
// A folder is refused with EISDIR, whatever the system would say.
int openForReading(const char* path);
// The same, without waiting for a writer or a device (O_NONBLOCK), so that a FIFO put where a
// file was cannot hang the run; the caller tells what it opened.
int openWithoutWaiting(const char* path);
// Creates the file if need be, but never truncates it.
int openForWriting(const char* path);
// Creates the file for writing, only if nothing is there under that name, not even a link
// (EEXIST).
int createExclusive(const char* path);
// Gives the file at `from` the name `to`, in the same folder, replacing whatever is there
// (a link, not the file it leads to); 0, or -1 with errno set.
int replaceFile(const char* from, const char* to);
int removeFile(const char* path);  // 0, or -1 with errno set
// The file to remove should the process be ended by a signal before it is whole (any that can
// be caught and whose default ends the process, which then ends it as that default would; not
// one the caller ignores, nor one a runtime already handles; on Windows none); nullptr when
// there is none. `path` must outlive its registration.
void removeOnSignal(const char* path);
// The output folder the run made, removed by such a signal too, after the file, where it is
// still that folder and empty; nullptr when there is none. The name is copied.
void removeFolderOnSignal(const char* path);
// While one lives, the signals removeOnSignal answers wait, and come once it ends: a file made
// and its name registered, or a name given up and its registration cleared, are one step for
// them. Nothing on Windows.
class SignalsHeld {
 public:
  SignalsHeld();
  // Not trivial on POSIX, where it gives the signals back.
  ~SignalsHeld();  // NOLINT(performance-trivially-destructible)
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};
// Whether opening `path` for writing would reach a device rather than a file, decided on the
// name alone so that nothing is opened that could hang (a serial port, the console).
bool isDeviceName(const char* path);
Count read(int fd, void* dst, std::size_t size);
Count write(int fd, const void* src, std::size_t size);
// Writes up to `copies` copies of the block at once where the system has gathered writes,
// else one; returns the bytes written, which may end inside a copy.
Count writeCopies(int fd, const void* block, std::size_t size, std::uint64_t copies);
// Moves the file position to `offset` from the start; 0, or -1 with errno set (ESPIPE for a
// pipe).
int seek(int fd, std::uint64_t offset);
int close(int fd);
int truncateToEmpty(int fd);  // 0, or -1 with errno set

// The first `size` bytes of the file open on `fd`, mapped readable and writable, private: what
// is written stays in the process, and only the pages written are copied. Its pages are read in
// up front where the system can (without copying any). nullptr with errno set where the system
// maps no files (ENOSYS) or refuses this one.
void* mapPrivately(int fd, std::size_t size);
void unmap(void* at, std::size_t size);

struct FileInfo {
  bool directory = false;
  bool regular = false;
  bool fifo = false;
  bool device = false;  // a device the system would not let stand for a file (Windows)
  std::uint64_t size = 0;
  // Together they name the file itself, whatever path or link reached it.
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint32_t permissions = 0;  // the owner's, group's and others' bits, where there are any
  // When the content and the entry last changed, in nanoseconds, as far as the system keeps
  // them: a writer moves one or the other (or the size), as archivers rely on.
  std::int64_t modified = 0;
  std::int64_t statusChanged = 0;
};
int describe(int fd, FileInfo& info);  // 0, or -1 with errno set
// Sets the permission bits that FileInfo gives, where the system has them; 0, or -1 with
// errno set.
int setPermissions(int fd, std::uint32_t permissions);
// The same for the file at `path`, following links, without opening it for reading: the
// identity of an input is taken up front, and no handle need stay open for it.
int identify(const char* path, FileInfo& info);  // 0, or -1 with errno set
// The current folder's path, in UTF-8; empty where it cannot be had.
std::string currentFolder();
// Whether `path` is found from the current folder rather than from a root (on Windows, a drive
// or a share).
bool isRelative(const char* path);
// The value of the environment's variable `name`, in UTF-8; none where it is unset.
std::optional<std::string> environment(const char* name);
// Makes the folder; its parents must exist. 0, or -1 with errno set (EEXIST when it is there).
int createFolder(const char* path);
// Removes the folder where it is empty, and never one that is not; 0, or -1 with errno set.
int removeEmptyFolder(const char* path);

// Every entry of the folder but . and .., in no order; 0, or -1 with errno set.
int listFolder(const char* path, std::vector<FolderEntry>& entries);
// What `path` is, following links; `missing` when it cannot be told.
EntryType entryType(const char* path);
// Whether `path` is itself a link (on Windows, any reparse point: a junction too), wherever it
// leads, or nowhere.
bool isLink(const char* path);
// The separator the system's own programs put between a folder and a name.
extern const char kPathSeparator;

// Copies inside the kernel, fastest first. Where there is none, `none` comes first.
enum class KernelCopy { copyFileRange, sendFile, none };
extern const KernelCopy kFirstKernelCopy;
// The one to try once `method` has been refused.
KernelCopy nextKernelCopy(KernelCopy method);
// Up to `size` bytes from `in` to `out` by `method`; 0 at the end of `in`.
Count kernelCopy(KernelCopy method, int in, int out, std::size_t size);

// The standard streams as the user sees them.
extern const char* const kLineEnd;
// Whether the system's own programs take options after a slash, as /? (Windows).
extern const bool kSlashOptions;
// Whether a file's name may hold '"'. Where it may not (Windows), cmd's `set NAME="C:\a b"` keeps
// the quotes in the value, and a path wrapped in them can only mean the path inside.
extern const bool kQuotesInNames;
// Where the full documentation is, as installed on this system: the last words of --help.
extern const char* const kDocumentation;
// Makes a standard descriptor carry bytes unchanged (Windows' C runtime translates line ends).
void useBinaryMode(int fd);
// Whether `fd` is an interactive console that takes characters rather than bytes: Windows'
// console. POSIX terminals take UTF-8 as bytes, so there it is never one.
bool isConsole(int fd);
// Whether `fd` is a terminal or console a person is watching.
bool isTerminal(int fd);
// Writes UTF-8 text to such a console; 0, or an errno.
int writeConsole(int fd, std::string_view text);
// One line typed at the console on standard input, as UTF-8 with its line end (empty at the
// end of input); false when standard input is no such console.
bool readConsoleLine(std::string& line);
// How many processes share this process's console; 0 where there is none, or on POSIX.
std::size_t consoleProcessCount();

// Whether the processor has ARM's CRC32 instructions, as the system reports its features;
// nothing where it gives no way to ask (or the processor is no ARM).
std::optional<bool> hasArmCrc32();

}  // namespace kovrel::platform

#endif
