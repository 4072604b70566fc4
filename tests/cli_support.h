// Support for the end-to-end tests: the built tool, run the way a user runs it, in a
// fresh folder holding a kovrel.bin and a ROM made by the test.
#ifndef KOVRELINJECTOR_TESTS_CLI_SUPPORT_H
#define KOVRELINJECTOR_TESTS_CLI_SUPPORT_H

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

// The program that runs the tool where the tests' system cannot (qemu-user for a cross build).
#ifndef KOVREL_TOOL_EMULATOR
#define KOVREL_TOOL_EMULATOR ""
#endif

namespace kovrel::cli {

namespace fs = std::filesystem;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVREL_SANITIZED
#endif
#endif
#ifdef KOVREL_SANITIZED
// A sanitizer's runtime holds handles of its own, and reserves more address space than a run
// under a limit of memory has.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr std::size_t kArea = 0x400000;
constexpr const char* kBanner = "Kovrel for Gamecube DOL creator";
constexpr const char* kPrompt = "Enter a filename for the output DOL: (Example: kovrel.dol)";
constexpr const char* kNotFound = "Run this from the command prompt! (kovrel.bin not found)";
constexpr const char* kNoArguments =
    "No arguments provided. Please pass the filename of a Genesis/Megadrive ROM.";
// What a data file whose chunk 0 holds no DOL header gets, once the DOL is written.
constexpr const char* kNoDol =
    "Warning: kovrel.bin holds no DOL that a GameCube can start: its first chunk is shorter than "
    "a DOL header.";
constexpr const char* kChunk0Error =
    "There was an error in the data file. The DOL can not be created.";
constexpr const char* kLaterChunkError =
    "There was an error in the data file! Attempt to create the DOL has failed.";
constexpr const char* kVersion = "Kovrel version 1.2 - Gamecube version 0.5";
constexpr const char* kWarning =
    "Warning: the ROM is larger than 4 MiB; only its first 0x400000 bytes were used.\n";

inline std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 13 + static_cast<std::size_t>(seed) * 101 + (i >> 9)) & 0xFF);
  }
  return bytes;
}

inline std::string be32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The bytes of `rom` under the 68000's first stack pointer and a reset vector it can start
// at, as a cartridge has them.
inline std::string startable(std::string rom) {
  const std::string vectors = be32(0x00FFFE00) + be32(0x00000008);
  rom.replace(0, std::min(rom.size(), vectors.size()), vectors.substr(0, rom.size()));
  return rom;
}

// The 256-byte header of a DOL a console can start: one text section of `size` bytes at file
// offset 0x100, loaded at the lowest address a program may take, and the entry point there.
inline std::string startableDolHeader(std::uint32_t size) {
  std::string header(0x100, '\0');
  header.replace(0x00, 4, be32(0x100));
  header.replace(0x48, 4, be32(0x80003100));
  header.replace(0x90, 4, be32(size));
  header.replace(0xE0, 4, be32(0x80003100));
  return header;
}

// A data file: its header's fields and the bytes after the header. By default its chunk 0 opens
// with a DOL header a console can start, as the emulator's does; `with` gives bare patterns.
struct Template {
  std::array<std::int32_t, 3> chunk{0x104, 3, 4};
  std::string versions = std::string("\x01\x02\x00\x05", 4);
  std::size_t body = 0x104 + 3 + 4;
  std::string front = startableDolHeader(4);  // the first bytes after the header

  static Template with(std::array<std::int32_t, 3> lengths, std::size_t bodySize) {
    Template t;
    t.chunk = lengths;
    t.body = bodySize;
    t.front.clear();
    return t;
  }

  // The bytes after the header.
  std::string data() const {
    std::string after = pattern(body, 1);
    after.replace(0, std::min(front.size(), after.size()), front.substr(0, body));
    return after;
  }

  std::string bytes() const {
    return be32(static_cast<std::uint32_t>(chunk[0])) + be32(static_cast<std::uint32_t>(chunk[1])) +
           be32(static_cast<std::uint32_t>(chunk[2])) + versions + data();
  }

  // What a complete run writes, each chunk cut where the file runs out. Written
  // independently of the tool, byte by byte.
  std::string image(const std::string& rom) const {
    const std::string chunks = data();
    std::size_t at = 0;
    std::string out;
    auto copyChunk = [&](std::int32_t length) {
      const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
      if (at < chunks.size()) {
        out += chunks.substr(at, n);
      }
      at += n;
    };
    copyChunk(chunk[0]);
    std::string area = rom.substr(0, kArea);
    std::array<unsigned char, 12> lanes{};
    for (std::size_t k = 0; k < area.size(); ++k) {
      lanes[k % 12] =
          static_cast<unsigned char>(lanes[k % 12] ^ static_cast<unsigned char>(area[k]));
    }
    const auto romsize = static_cast<std::uint32_t>(area.size());
    // cppcheck-suppress invalidFunctionArg ; '\xFF' is a valid char where char is signed
    area.resize(kArea, '\xFF');
    out += area;
    copyChunk(chunk[1]);
    out += be32(romsize);
    for (const unsigned char lane : lanes) {
      out += static_cast<char>(~lane);
    }
    copyChunk(chunk[2]);
    return out;
  }
};

// The bytes of a regular file; nothing for a folder or a missing file.
inline std::string readFile(const fs::path& path) {
  if (!fs::is_regular_file(path)) {
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string lines(const std::vector<std::string>& text) {
  std::string joined;
  for (const std::string& line : text) {
    joined += line + "\n";
  }
  return joined;
}

// Names as UTF-8, as the tool takes and shows them on every system.
inline std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().u8string());
  }
  return names;
}

#ifdef _WIN32
constexpr const char* kSeparator = "\\";
constexpr bool kQuotesInNames = false;
#else
constexpr const char* kSeparator = "/";
constexpr bool kQuotesInNames = true;
#endif

// A path as the tool joins a folder and a name.
inline std::string pathIn(const std::string& folder, const std::string& name) {
  return folder + kSeparator + name;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

constexpr int kStdin = 0;
constexpr int kStdout = 1;

struct Limits {
  int closed = -1;             // a standard descriptor to close
  std::uint64_t fileSize = 0;  // RLIMIT_FSIZE when non-zero: writes past it raise SIGXFSZ
                               // (captured output included, so keep it above 1 KiB)
  fs::path output;             // where standard output goes, when not to a file of the test's
  int openFiles = 0;           // RLIMIT_NOFILE when non-zero (POSIX)
  bool asNobody = false;       // run as the user nobody when the test runs as root (POSIX)
};

// A run that has not ended by then is taken to hang.
constexpr unsigned kRunTimeoutMs = 60000;

// A new, empty folder of the test's own.
inline fs::path makeTempDir() {
  std::random_device random;
  for (;;) {
    fs::path dir = fs::temp_directory_path() / ("kovrelinjector-" + std::to_string(random()));
    if (fs::create_directory(dir)) {
      return dir;
    }
  }
}

#ifdef _WIN32
// The command line CommandLineToArgvW and the C runtime split back into `arg` (UTF-8).
inline std::wstring quoted(const std::string& arg) {
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()), wide.data(), size);
  if (!wide.empty() && wide.find_first_of(L" \t\"") == std::wstring::npos) {
    return wide;
  }
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t c : wide) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

// Console programs write CRLF line ends on Windows; the tests compare lines.
inline std::string lineText(std::string text) {
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

// Runs `argv` in `dir` with standard input from `in` and output and error into `out` and
// `err`; returns its exit status, or -1 when it could not be started.
inline int spawnOnce(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& in,
                     const fs::path& out, const fs::path& err, const Limits& limits) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto openStd = [&](const fs::path& path, bool input) {
    return ::CreateFileW(path.c_str(), input ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ,
                         &inherited, input ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  };
  std::array<HANDLE, 3> std = {openStd(in, true), openStd(out, false), openStd(err, false)};
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  // A stream the process is started without: the null handle.
  startup.hStdInput = limits.closed == 0 ? nullptr : std[0];
  startup.hStdOutput = limits.closed == 1 ? nullptr : std[1];
  startup.hStdError = limits.closed == 2 ? nullptr : std[2];
  std::wstring commandLine;
  for (const std::string& arg : argv) {
    commandLine += (commandLine.empty() ? L"" : L" ") + quoted(arg);
  }
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, dir.c_str(), &startup, &process);
  for (const HANDLE h : std) {
    ::CloseHandle(h);
  }
  if (started == 0) {
    return -1;
  }
  DWORD code = 0;
  if (::WaitForSingleObject(process.hProcess, kRunTimeoutMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, UINT_MAX);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return static_cast<int>(code);
}
// Wine, on a loaded machine, now and then fails to start a process, or ends it with -1 before
// it has printed a byte; the tool has not run then, so another try tests the same thing.
inline int spawn(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& in,
                 const fs::path& out, const fs::path& err, const Limits& limits) {
  int status = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    status = spawnOnce(argv, dir, in, out, err, limits);
    std::error_code ignored;
    if (status != -1 || fs::file_size(out, ignored) != 0 || fs::file_size(err, ignored) != 0) {
      break;
    }
    ::Sleep(200);
  }
  return status;
}
#else
inline std::string lineText(std::string text) {
  return text;
}

inline int spawn(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& in,
                 const fs::path& out, const fs::path& err, const Limits& limits) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    constexpr int kOutput = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    if (::chdir(dir.c_str()) != 0 ||
        ::dup2(::open(in.c_str(), O_RDONLY | O_CLOEXEC), STDIN_FILENO) < 0 ||
        ::dup2(::open(out.c_str(), kOutput, 0644), STDOUT_FILENO) < 0 ||
        ::dup2(::open(err.c_str(), kOutput, 0644), STDERR_FILENO) < 0) {
      std::_Exit(127);
    }
    if (limits.fileSize > 0) {
      // With the signal as a shell leaves it, which ends the process unless the tool sees to it
      // that a write past the limit fails with EFBIG instead.
      const rlimit limit{limits.fileSize, limits.fileSize};
      if (::signal(SIGXFSZ, SIG_DFL) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        std::_Exit(127);
      }
    }
    if (limits.openFiles > 0) {
      // Only the standard three go to the tool: the limit then counts the tool's own handles.
      for (int fd = 3; fd < 1024; ++fd) {
        ::close(fd);
      }
      const rlimit limit{static_cast<rlim_t>(limits.openFiles),
                         static_cast<rlim_t>(limits.openFiles)};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::_Exit(127);
      }
    }
    if (limits.closed >= 0) {
      ::close(limits.closed);
    }
    // Permissions bind root only once it is someone else; the streams are open already.
    constexpr uid_t kNobody = 65534;
    if (limits.asNobody && ::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      std::_Exit(127);
    }
    ::execvp(args[0], args.data());
    std::_Exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}
#endif

// Sets the test's variable `name`, which every run inherits; nullptr unsets it.
inline void setVariable(const char* name, const char* value) {
#ifdef _WIN32
  const auto wide = [](const std::string& text) {
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
  };
  ::SetEnvironmentVariableW(wide(name).c_str(), value != nullptr ? wide(value).c_str() : nullptr);
#else
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A data file named by the tester's own environment would stand in every run's way.
    setVariable("KOVREL_BIN", nullptr);
    root_ = makeTempDir();
    work_ = root_ / "work";
    fs::create_directory(work_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Lays out kovrel.bin and game.md as a user would have them.
  void prepare(const Template& t, const std::string& rom) {
    writeFile(work_ / "kovrel.bin", t.bytes());
    writeFile(work_ / "game.md", rom);
  }

  // Runs `argv` in the work folder with `input` on standard input.
  Outcome run(const std::vector<std::string>& argv, const std::string& input,
              const Limits& limits = {}) {
    const fs::path in = root_ / "stdin";
    const fs::path out = limits.output.empty() ? root_ / "stdout" : limits.output;
    const fs::path err = root_ / "stderr";
    writeFile(in, input);
    const int status = spawn(argv, work_, in, out, err, limits);
    return {status, lineText(readFile(out)), lineText(readFile(err))};
  }

  Outcome inject(const std::vector<std::string>& args, const std::string& input,
                 const Limits& limits = {}) {
    std::vector<std::string> argv = tool();
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, input, limits);
  }

  // The command that starts the tool.
  static std::vector<std::string> tool() {
    std::vector<std::string> command;
    if (*KOVREL_TOOL_EMULATOR != '\0') {
      command.emplace_back(KOVREL_TOOL_EMULATOR);
    }
    command.push_back(fs::absolute(KOVRELINJECTOR_PATH).string());
    return command;
  }

#ifndef _WIN32
  // Runs `script` in bash, where "$@" is the command that starts the tool.
  static std::vector<std::string> shell(const std::string& script) {
    std::vector<std::string> argv = {"/bin/bash", "-c", script, "bash"};
    const std::vector<std::string> command = tool();
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }
#endif

  fs::path root_;
  fs::path work_;
};

}  // namespace kovrel::cli

#endif
