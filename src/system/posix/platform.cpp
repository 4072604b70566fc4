// The POSIX side of platform.h, with Linux's in-kernel copies where they are allowed.
#include "system/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <string>
// Linux copies between files in the kernel; other POSIX systems (macOS, the BSDs) take the
// plain path, which KOVREL_PORTABLE_POSIX forces here so that it is built and tested.
#if defined(__linux__) && !defined(KOVREL_PORTABLE_POSIX)
#define KOVREL_KERNEL_COPIES 1
#include <sys/sendfile.h>
#endif
#if defined(__linux__) && defined(__aarch64__) && !defined(KOVREL_PORTABLE_POSIX)
#define KOVREL_AUXV_HWCAP 1
#include <sys/auxv.h>  // getauxval, HWCAP_CRC32
#endif

namespace kovrel::platform {

namespace {
// Copies of a repeated block per writev; far below any system's IOV_MAX.
constexpr std::size_t kMaxCopies = 256;

void fill(const struct stat& st, FileInfo& info) {
  info.directory = S_ISDIR(st.st_mode);
  info.regular = S_ISREG(st.st_mode);
  info.fifo = S_ISFIFO(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.volume = static_cast<std::uint64_t>(st.st_dev);
  info.index = static_cast<std::uint64_t>(st.st_ino);
  info.permissions = static_cast<std::uint32_t>(st.st_mode & 0777);
  constexpr std::int64_t kNanoseconds = 1000000000;
#ifdef __APPLE__
  const struct timespec& modified = st.st_mtimespec;  // macOS spells them so
  const struct timespec& changed = st.st_ctimespec;
#else
  const struct timespec& modified = st.st_mtim;
  const struct timespec& changed = st.st_ctim;
#endif
  info.modified = std::int64_t{modified.tv_sec} * kNanoseconds + modified.tv_nsec;
  info.statusChanged = std::int64_t{changed.tv_sec} * kNanoseconds + changed.tv_nsec;
}

EntryType typeOf(const struct stat& st) {
  return S_ISREG(st.st_mode)   ? EntryType::regular
         : S_ISDIR(st.st_mode) ? EntryType::folder
                               : EntryType::other;
}
}  // namespace

#ifdef KOVREL_KERNEL_COPIES
const KernelCopy kFirstKernelCopy = KernelCopy::copyFileRange;
#else
const KernelCopy kFirstKernelCopy = KernelCopy::none;
#endif
const char* const kLineEnd = "\n";
const char kPathSeparator = '/';
const bool kSlashOptions = false;
const bool kQuotesInNames = true;
// Every install (the .deb, a tarball, cmake --install) puts the README in share/doc under the
// prefix whose bin/ holds the program.
const char* const kDocumentation =
    "man kovrelinjector, and README.md in\n"
    "/usr/share/doc/kovrelinjector (PREFIX/share/doc/kovrelinjector where a tarball\n"
    "or the source was installed to PREFIX).";

std::vector<std::string> arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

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

// O_NONBLOCK changes nothing for the regular file that is kept, so it is left set.
int openWithoutWaiting(const char* path) {
  return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

int openForWriting(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}

int createExclusive(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int replaceFile(const char* from, const char* to) {
  return ::rename(from, to);
}

int removeFile(const char* path) {
  return ::unlink(path);
}

namespace {
// Read by the handler, which may run between any two instructions of the run.
const char* volatile pendingRemoval = nullptr;
// The output folder the run made, and its identity then: removed with the file where it is
// still that folder and empty (rmdir removes no other).
const char* volatile madeFolder = nullptr;
volatile dev_t madeFolderDevice = 0;
volatile ino_t madeFolderInode = 0;

// The signal is blocked while this runs, so the raise takes effect as the handler returns:
// the process ends as the signal's default would have ended it, core and all. A fault
// (SIGSEGV, SIGBUS from a mapped input cut short) would recur there anyway.
extern "C" void removeThenDie(int signal) {
  if (const char* path = pendingRemoval) {
    ::unlink(path);
  }
  struct stat st {};
  if (const char* folder = madeFolder; folder != nullptr && ::stat(folder, &st) == 0 &&
                                       S_ISDIR(st.st_mode) && st.st_dev == madeFolderDevice &&
                                       st.st_ino == madeFolderInode) {
    ::rmdir(folder);
  }
  static_cast<void>(::signal(signal, SIG_DFL));
  static_cast<void>(::raise(signal));
}

// The kernel raises SIGPIPE and SIGXFSZ in the process itself as a write fails, which then
// fails with EPIPE or EFBIG and is reported; another process's kill ends the run as any other
// ending signal does. Linux gives the kernel's as sent by the process itself.
extern "C" void removeThenDieWhenSent(int signal, siginfo_t* info, void* /*context*/) {
  const bool sent = info != nullptr && (info->si_code == SI_QUEUE ||
#ifdef SI_TKILL
                                        info->si_code == SI_TKILL ||
#endif
                                        (info->si_code == SI_USER && info->si_pid != ::getpid()));
  if (sent) {
    removeThenDie(signal);
  }
}

// Every signal that can be caught and whose default action ends the process but the two
// above. SIGIO ends a process only on Linux: elsewhere its default is to ignore it, and a file
// removed would leave the run going on without it.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef __linux__
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
    SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#endif
};

// Calls `each` with every signal the handler is put on.
template <typename Each>
void forEachEndingSignal(Each each) {
  for (const int signal : kEndingSignals) {
    each(signal);
  }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  // Their default ends the process too. SIGRTMIN is a call on Linux: the C library keeps the
  // first few for itself.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    each(signal);
  }
#endif
}

// Whether `signal` is at its default: one the caller ignores (nohup) stays ignored, and one a
// runtime already handles (a sanitizer's report of a fault) stays its.
bool atDefault(int signal) {
  struct sigaction before {};
  return ::sigaction(signal, nullptr, &before) == 0 && (before.sa_flags & SA_SIGINFO) == 0 &&
         before.sa_handler == SIG_DFL;
}

void removeThenDieOn(int signal) {
  if (!atDefault(signal)) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = removeThenDie;
  // Another ending signal waits until this one has removed the file and ended the process.
  static_cast<void>(sigfillset(&action.sa_mask));
  static_cast<void>(::sigaction(signal, &action, nullptr));
}

void installRemovals() {
  static bool installed = false;
  if (!installed) {
    installed = true;
    forEachEndingSignal(removeThenDieOn);
  }
}

// The mask before the outermost hold.
sigset_t heldFrom;
int holds = 0;
}  // namespace

void reportFailedWritesAsErrors() {
  for (const int signal : {SIGPIPE, SIGXFSZ}) {
    struct sigaction action {};
    if (atDefault(signal)) {
      action.sa_sigaction = removeThenDieWhenSent;
      action.sa_flags = SA_SIGINFO | SA_RESTART;
      static_cast<void>(sigfillset(&action.sa_mask));
    } else {
      action.sa_handler = SIG_IGN;  // a runtime's handler would end the run halfway
    }
    static_cast<void>(::sigaction(signal, &action, nullptr));
  }
}

void removeOnSignal(const char* path) {
  if (path != nullptr) {
    installRemovals();
  }
  pendingRemoval = path;
}

void removeFolderOnSignal(const char* path) {
  // A copy, kept to the end of the process: the handler may run as static objects go.
  static std::string* const kept = new std::string;
  struct stat st {};
  madeFolder = nullptr;
  if (path == nullptr || ::stat(path, &st) != 0) {
    return;
  }
  installRemovals();
  *kept = path;
  madeFolderDevice = st.st_dev;
  madeFolderInode = st.st_ino;
  madeFolder = kept->c_str();
}

// Neither touches errno, which the caller may be about to read.
SignalsHeld::SignalsHeld() {
  if (holds++ == 0) {
    const int error = errno;
    sigset_t ending;
    static_cast<void>(sigemptyset(&ending));
    const auto add = [&ending](int signal) { static_cast<void>(sigaddset(&ending, signal)); };
    add(SIGPIPE);
    add(SIGXFSZ);
    forEachEndingSignal(add);
    static_cast<void>(::sigprocmask(SIG_BLOCK, &ending, &heldFrom));
    errno = error;
  }
}

// A signal that came meanwhile is delivered here, to the handler the registration put on it.
SignalsHeld::~SignalsHeld() {
  if (--holds == 0) {
    const int error = errno;
    static_cast<void>(::sigprocmask(SIG_SETMASK, &heldFrom, nullptr));
    errno = error;
  }
}

// An explicit /dev/null or FIFO is what the user asked for.
bool isDeviceName(const char* /*path*/) {
  return false;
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

int seek(int fd, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return -1;
  }
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

int close(int fd) {
  return ::close(fd);
}

int truncateToEmpty(int fd) {
  return ::ftruncate(fd, 0);
}

void* mapPrivately(int fd, std::size_t size) {
  void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  if (at == MAP_FAILED) {
    return nullptr;
  }
#ifdef MADV_POPULATE_READ
  // MAP_POPULATE would copy every page of a writable private mapping; this maps the cached
  // pages as they are. Older kernels refuse it (EINVAL), and the pages come in as touched. A
  // file cut below `size` meanwhile is refused: its end would be a SIGBUS.
  if (::madvise(at, size, MADV_POPULATE_READ) != 0 && errno == EFAULT) {
    static_cast<void>(::munmap(at, size));
    errno = EFAULT;
    return nullptr;
  }
#endif
  return at;
}

void unmap(void* at, std::size_t size) {
  static_cast<void>(::munmap(at, size));
}

int describe(int fd, FileInfo& info) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return -1;
  }
  fill(st, info);
  return 0;
}

int setPermissions(int fd, std::uint32_t permissions) {
  return ::fchmod(fd, static_cast<mode_t>(permissions));
}

int identify(const char* path, FileInfo& info) {
  struct stat st {};
  if (::stat(path, &st) != 0) {
    return -1;
  }
  fill(st, info);
  return 0;
}

std::string currentFolder() {
  std::string path(256, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) {
      return {};
    }
    path.resize(path.size() * 2);
  }
  path.resize(std::strlen(path.c_str()));
  return path;
}

bool isRelative(const char* path) {
  return path[0] != '/';
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

int createFolder(const char* path) {
  return ::mkdir(path, 0777);
}

int removeEmptyFolder(const char* path) {
  return ::rmdir(path);
}

EntryType entryType(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 ? typeOf(st) : EntryType::missing;
}

bool isLink(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

int listFolder(const char* path, std::vector<FolderEntry>& entries) {
  entries.clear();
  DIR* folder = ::opendir(path);
  if (folder == nullptr) {
    return -1;
  }
  const int fd = ::dirfd(folder);
  int failure = 0;
  for (;;) {
    errno = 0;
    // One thread, and glibc deprecates readdir_r for it.
    // cppcheck-suppress readdirCalled
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      failure = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    FolderEntry found{std::string(name), EntryType::missing};
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      found.type = typeOf(st);
      if (S_ISLNK(st.st_mode)) {
        // A link is what it leads to, but a folder it leads to is never entered.
        struct stat target {};
        found.type = ::fstatat(fd, entry->d_name, &target, 0) != 0 ? EntryType::missing
                     : S_ISDIR(target.st_mode)                     ? EntryType::linkToFolder
                                                                   : typeOf(target);
      }
    }
    entries.push_back(std::move(found));
  }
  ::closedir(folder);
  if (failure != 0) {
    errno = failure;
    return -1;
  }
  return 0;
}

#ifdef KOVREL_KERNEL_COPIES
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
#else
// macOS and the BSDs: kFirstKernelCopy is `none`, so this only answers a caller that asks
// anyway.
Count kernelCopy(KernelCopy /*method*/, int /*in*/, int /*out*/, std::size_t /*size*/) {
  errno = ENOSYS;
  return -1;
}
#endif

void useBinaryMode(int /*fd*/) {}

bool isConsole(int /*fd*/) {
  return false;
}

bool isTerminal(int fd) {
  return ::isatty(fd) == 1;
}

int writeConsole(int /*fd*/, std::string_view /*text*/) {
  return ENOTTY;
}

bool readConsoleLine(std::string& line) {
  line.clear();
  return false;
}

std::size_t consoleProcessCount() {
  return 0;
}

// Linux hands each process its processor's features at start; macOS and the BSDs have calls
// of their own, not taken here, so there the answer is none.
std::optional<bool> hasArmCrc32() {
#ifdef KOVREL_AUXV_HWCAP
  return (::getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
#else
  return std::nullopt;
#endif
}

}  // namespace kovrel::platform
