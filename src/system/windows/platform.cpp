// The Windows side of platform.h: the C runtime's descriptors over Win32's own calls, UTF-16
// paths and the console.
#include "system/platform.h"
#include "system/windowsnames.h"

#include <cerrno>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <array>
#include <climits>

namespace kovrel::platform {

namespace {
// The C runtime counts in int.
unsigned int clampCount(std::size_t size) {
  return static_cast<unsigned int>(std::min<std::size_t>(size, INT_MAX));
}

// The C runtime hands out its handles as integers.
HANDLE handleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
}

// UTF-8 to the UTF-16 of Windows' own calls. Strict, a name that is not UTF-8 is refused
// rather than opened under another name; else such bytes are shown as U+FFFD.
bool widen(std::string_view utf8, std::wstring& wide, bool strict) {
  wide.clear();
  if (utf8.empty()) {
    return true;
  }
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int size = static_cast<int>(std::min<std::size_t>(utf8.size(), INT_MAX));
  const int n = ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), size, nullptr, 0);
  if (n <= 0) {
    return false;
  }
  wide.resize(static_cast<std::size_t>(n));
  return ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), size, wide.data(), n) == n;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) {
    return {};
  }
  const int size = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(std::max(n, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

// Windows refuses to open a folder with EACCES; say what it is.
int openFile(const char* path, int flags) {
  std::wstring wide;
  if (!widen(path, wide, true)) {
    errno = EILSEQ;
    return -1;
  }
  const int fd = ::_wopen(wide.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0 && errno == EACCES) {
    struct _stat64 st {};
    if (::_wstat64(wide.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR) {
      errno = EISDIR;
    }
  }
  return fd;
}
}  // namespace

const KernelCopy kFirstKernelCopy = KernelCopy::none;
const char* const kLineEnd = "\r\n";
const char kPathSeparator = '\\';
const bool kSlashOptions = true;
const bool kQuotesInNames = false;
// Windows has no man; the .zip holds the README beside the program.
const char* const kDocumentation =
    "README.md beside kovrelinjector.exe, or man\n"
    "kovrelinjector on Linux.";

std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    return {argv, argv + argc};
  }
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    args.push_back(narrow(wide[i]));
  }
  ::LocalFree(static_cast<void*>(wide));
  return args;
}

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

void reportFailedWritesAsErrors() {}  // Windows has neither signal

int openForReading(const char* path) {
  return openFile(path, _O_RDONLY);
}

// Opening a file never waits on Windows; what the handle is, is told after.
int openWithoutWaiting(const char* path) {
  return openFile(path, _O_RDONLY);
}

int openForWriting(const char* path) {
  return openFile(path, _O_WRONLY | _O_CREAT);
}

int createExclusive(const char* path) {
  return openFile(path, _O_WRONLY | _O_CREAT | _O_EXCL);
}

bool isDeviceName(const char* path) {
  return isWindowsDeviceName(path);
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

int seek(int fd, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return -1;
  }
  // A pipe or a console has no position, though the C runtime would report one.
  if (::GetFileType(handleOf(fd)) != FILE_TYPE_DISK) {
    errno = ESPIPE;
    return -1;
  }
  return ::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0 ? -1 : 0;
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
  info.modified = std::int64_t{st.st_mtime} * 1000000000;  // no file is mapped here
  HANDLE const handle = handleOf(fd);
  // NUL, the console, a serial port or a pipe take the bytes without keeping them as a file.
  info.device = ::GetFileType(handle) != FILE_TYPE_DISK;
  // The C runtime has no inode numbers; the volume and file index are their equivalent.
  BY_HANDLE_FILE_INFORMATION id{};
  if (info.regular && ::GetFileInformationByHandle(handle, &id) != 0) {
    info.volume = id.dwVolumeSerialNumber;
    info.index = (std::uint64_t{id.nFileIndexHigh} << 32) | id.nFileIndexLow;
  } else {
    // Unknown: give each descriptor an identity of its own, so it matches nothing.
    info.volume = UINT64_MAX;
    info.index = static_cast<std::uint64_t>(fd);
  }
  return 0;
}

namespace {
// errno for the last Win32 failure, as the C runtime would give it.
int errnoOfLastError() {
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

EntryType typeOfAttributes(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // A junction or a symbolic link to a folder is never entered.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryType::linkToFolder
                                                            : EntryType::folder;
  }
  return EntryType::regular;
}
}  // namespace

int replaceFile(const char* from, const char* to) {
  std::wstring source;
  std::wstring target;
  if (!widen(from, source, true) || !widen(to, target, true)) {
    errno = EILSEQ;
    return -1;
  }
  // As rename on POSIX: a link at `to` is replaced, not followed.
  if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    errno = errnoOfLastError();
    return -1;
  }
  return 0;
}

int removeFile(const char* path) {
  std::wstring wide;
  if (!widen(path, wide, true)) {
    errno = EILSEQ;
    return -1;
  }
  return ::_wunlink(wide.c_str());
}

// A console's Ctrl+C ends the process without unwinding; what it leaves is a hidden file that
// no run takes.
void removeOnSignal(const char* /*path*/) {}
void removeFolderOnSignal(const char* /*path*/) {}
SignalsHeld::SignalsHeld() = default;
SignalsHeld::~SignalsHeld() = default;

// Windows keeps no such bits; a replaced file's attributes are not carried over.
int setPermissions(int /*fd*/, std::uint32_t /*permissions*/) {
  return 0;
}

int identify(const char* path, FileInfo& info) {
  std::wstring wide;
  if (!widen(path, wide, true)) {
    errno = EILSEQ;
    return -1;
  }
  // Asks for no access to the content: only the file's attributes and its ID are read.
  HANDLE const handle = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errnoOfLastError();
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION id{};
  const bool known = ::GetFileInformationByHandle(handle, &id) != 0;
  const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK;
  ::CloseHandle(handle);
  if (!known) {
    errno = EIO;
    return -1;
  }
  info.directory = (id.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = disk && !info.directory;
  info.device = !disk;
  info.size = (std::uint64_t{id.nFileSizeHigh} << 32) | id.nFileSizeLow;
  info.volume = id.dwVolumeSerialNumber;
  info.index = (std::uint64_t{id.nFileIndexHigh} << 32) | id.nFileIndexLow;
  return 0;
}

std::string currentFolder() {
  // The size asked for includes the terminating zero; the length given back does not.
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) {
    return {};
  }
  std::wstring path(size, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(size, path.data());
  if (length == 0 || length >= size) {
    return {};
  }
  path.resize(length);
  return narrow(path);
}

bool isRelative(const char* path) {
  const auto slash = [](char c) { return c == '\\' || c == '/'; };
  // "\\server\share", "\\?\..." and "\folder" (the current drive's root) start from a root;
  // "C:name" is relative to that drive's current folder.
  if (slash(path[0])) {
    return false;
  }
  const bool drive = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  return !(drive && path[1] == ':' && slash(path[2]));
}

std::optional<std::string> environment(const char* name) {
  std::wstring wide;
  if (!widen(name, wide, true)) {
    return std::nullopt;
  }
  // _wgetenv gives the variable as the system holds it, in any script; getenv would give it in
  // the ANSI code page, losing what that cannot spell.
  const wchar_t* value = ::_wgetenv(wide.c_str());
  return value != nullptr ? std::optional<std::string>(narrow(value)) : std::nullopt;
}

int createFolder(const char* path) {
  std::wstring wide;
  if (!widen(path, wide, true)) {
    errno = EILSEQ;
    return -1;
  }
  return ::_wmkdir(wide.c_str());
}

int removeEmptyFolder(const char* path) {
  std::wstring wide;
  if (!widen(path, wide, true)) {
    errno = EILSEQ;
    return -1;
  }
  return ::_wrmdir(wide.c_str());
}

EntryType entryType(const char* path) {
  std::wstring wide;
  if (isWindowsDeviceName(path) || !widen(path, wide, true)) {
    return EntryType::other;
  }
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return EntryType::missing;
  }
  // A folder named by the user is taken, link or not.
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::folder : EntryType::regular;
}

bool isLink(const char* path) {
  std::wstring wide;
  if (isWindowsDeviceName(path) || !widen(path, wide, true)) {
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

int listFolder(const char* path, std::vector<FolderEntry>& entries) {
  entries.clear();
  std::wstring pattern;
  if (!widen(path, pattern, true)) {
    errno = EILSEQ;
    return -1;
  }
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
    pattern += L'\\';
  }
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE const search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    errno = errnoOfLastError();
    return -1;
  }
  int failure = 0;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      entries.push_back({narrow(name), typeOfAttributes(found.dwFileAttributes)});
    }
  } while (::FindNextFileW(search, &found) != 0);
  if (::GetLastError() != ERROR_NO_MORE_FILES) {
    failure = errnoOfLastError();
  }
  ::FindClose(search);
  if (failure != 0) {
    errno = failure;
    return -1;
  }
  return 0;
}

void useBinaryMode(int fd) {
  ::_setmode(fd, _O_BINARY);
}

bool isConsole(int fd) {
  DWORD mode = 0;
  return ::GetConsoleMode(handleOf(fd), &mode) != 0;
}

bool isTerminal(int fd) {
  return isConsole(fd);
}

int writeConsole(int fd, std::string_view text) {
  std::wstring wide;
  widen(text, wide, false);
  std::size_t done = 0;
  while (done < wide.size()) {
    DWORD written = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 0x4000));
    if (::WriteConsoleW(handleOf(fd), wide.data() + done, size, &written, nullptr) == 0 ||
        written == 0) {
      return EIO;
    }
    done += written;
  }
  return 0;
}

bool readConsoleLine(std::string& line) {
  line.clear();
  if (!isConsole(0)) {
    return false;
  }
  std::wstring wide;
  std::array<wchar_t, 256> buffer{};
  DWORD got = 0;
  while (::ReadConsoleW(handleOf(0), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                        nullptr) != 0 &&
         got > 0) {
    wide.append(buffer.data(), got);
    if (wide.back() == L'\n') {
      break;
    }
  }
  // Ctrl+Z at the start of a line is the console's end of input.
  if (!wide.empty() && wide.front() != L'\x1a') {
    line = narrow(wide);
  }
  return true;
}

std::size_t consoleProcessCount() {
  // The call gives the full count even when the list has no room for all of them.
  std::array<DWORD, 4> list{};
  return ::GetConsoleProcessList(list.data(), static_cast<DWORD>(list.size()));
}

// Windows reads the ROM into memory: a view that copies on write would have to be given up at
// every growth, and the reads cost little next to the rest there.
void* mapPrivately(int /*fd*/, std::size_t /*size*/) {
  errno = ENOSYS;
  return nullptr;
}

void unmap(void* /*at*/, std::size_t /*size*/) {}

std::optional<bool> hasArmCrc32() {
#ifdef PF_ARM_V8_CRC32_INSTRUCTIONS_AVAILABLE
  return ::IsProcessorFeaturePresent(PF_ARM_V8_CRC32_INSTRUCTIONS_AVAILABLE) != 0;
#else
  return std::nullopt;  // headers that do not name it: MinGW's, for x86-64
#endif
}

// Windows copies through a buffer: kFirstKernelCopy is `none`, so this only answers a caller
// that asks anyway.
Count kernelCopy(KernelCopy /*method*/, int /*in*/, int /*out*/, std::size_t /*size*/) {
  errno = ENOSYS;
  return -1;
}

}  // namespace kovrel::platform
