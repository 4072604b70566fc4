// Fault injection: one failing system call at a time, walked over every call of each
// kind that the run makes (strace -e inject). Whatever fails, the run must either write
// the exact image and succeed, or say what failed and exit 1 leaving no more than a
// prefix of the image under a typed name, and the old file untouched under a name given
// with -o; an existing output is never harmed before the run commits to it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "image/png_fixtures.h"

namespace kovrel::cli {
namespace {

struct Walk {
  const char* syscall;
  const char* error;
  const char* also;  // an injection that holds for the whole run, to reach a fallback
};

const Walk kWalks[] = {
    {"openat", "EACCES", ""},
    {"newfstatat", "EIO", ""},
    {"lseek", "EIO", ""},
    {"read", "EIO", ""},
    {"read", "EINTR", ""},
    {"write", "EIO", ""},
    {"write", "ENOSPC", ""},
    {"write", "EINTR", ""},
    // A reader that has gone away: the signal must not end the run halfway.
    {"write", "EPIPE:signal=SIGPIPE", ""},
    {"writev", "ENOSPC", ""},
    {"writev", "EINTR", ""},
    {"copy_file_range", "EIO", ""},
    {"copy_file_range", "EXDEV", ""},
    {"sendfile", "EIO", "copy_file_range:error=EXDEV"},
    {"ftruncate", "EIO", ""},
    {"close", "EIO", ""},
    // Only a name given with -o is renamed into place.
    {"rename", "EIO", ""},
};

// Every failure line of the tool holds one of these.
const char* const kFailurePhrases[] = {
    "(kovrel.bin not found)",
    "could not be opened.",
    "could not be read.",
    "could not be created.",
    "The DOL can not be created.",
    "Attempt to create the DOL has failed.",
    " is damaged",
};

std::vector<std::string> logLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);) {
    result.push_back(line);
  }
  return result;
}

std::string lastLine(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    last = line;
  }
  return last;
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// strace injects only into calls it traces.
std::string traced(const Walk& walk) {
  const std::string also = walk.also;
  return also.empty() ? walk.syscall
                      : std::string(walk.syscall) + "," + also.substr(0, also.find(':'));
}

// strace's options that fail call `when` of the walk's kind (and its companion, where it has one).
std::vector<std::string> injecting(const Walk& walk, const std::string& when) {
  std::vector<std::string> options = {
      "-e", "trace=openat," + traced(walk), "-e",
      std::string("inject=") + walk.syscall + ":error=" + walk.error + ":when=" + when};
  if (*walk.also != '\0') {
    options.insert(options.end(), {"-e", std::string("inject=") + walk.also});
  }
  return options;
}

// In-kernel copies may fail: plain copies take over. A fault anywhere else on the output,
// or on the messages, must fail the run.
bool mustFail(const Walk& walk) {
  for (const char* name : {"write", "writev", "ftruncate", "close", "rename"}) {
    if (std::string(walk.syscall) == name) {
      return std::string(walk.error) != "EINTR";
    }
  }
  return false;
}

// The decimal number a trace field starts with.
int number(const std::string& field) {
  return static_cast<int>(std::strtol(field.c_str(), nullptr, 10));
}

// What the trace of one run says about the call that was made to fail.
struct Hit {
  bool ours = false;    // on the tool's own files, not on a runtime's private descriptor
  int fd = -1;          // for calls on a descriptor
  bool output = false;  // on the output image
};

// Whether a file the tool opens by `name` is the output: its own name, or the new file a name
// given with -o is written to first.
bool isOutput(const std::string& name) {
  // In a folder of its own too, as a ROM's for Swiss.
  const std::string file = name.substr(name.rfind('/') + 1);
  return name == "out.dol" || startsWith(file, ".kovrel-");
}

Hit findHit(const std::vector<std::string>& trace, const std::string& syscall) {
  std::set<int> own = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  int outfd = -1;
  Hit hit;
  const std::string opening = "openat(AT_FDCWD, \"";
  for (const std::string& line : trace) {
    const bool injected = line.find("(INJECTED)") != std::string::npos;
    if (startsWith(line, opening)) {
      const std::string name =
          line.substr(opening.size(), line.find('"', opening.size()) - opening.size());
      if (name == "game.md" || name == "kovrel.bin" || isOutput(name)) {
        const int fd = number(line.substr(line.rfind("= ") + 2));
        own.insert(fd);
        outfd = isOutput(name) ? fd : outfd;
        hit.ours = hit.ours || injected;
      }
    }
    if (injected && syscall == "rename" && startsWith(line, "rename(")) {
      hit.ours = true;  // the new file onto the output's name
      hit.output = true;
    } else if (injected && syscall != "openat" && startsWith(line, syscall + "(")) {
      hit.fd = number(line.substr(syscall.size() + 1));
      hit.ours = own.count(hit.fd) > 0;
      hit.output = hit.fd == outfd;
    }
  }
  return hit;
}

class FaultTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // A sanitized build's leak check stops the world with ptrace, which strace holds.
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string asan =
        (options != nullptr ? std::string(options) + ":" : "") + "detect_leaks=0";
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
  }

  std::vector<std::string> strace(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"strace", "-qq", "-o", (root_ / "trace").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.emplace_back(KOVRELINJECTOR_PATH);
    argv.insert(argv.end(), args_.begin(), args_.end());
    return argv;
  }

  // Calls of `syscall` the loader makes before the tool's first own call (its check of
  // the standard descriptors), and the calls that follow.
  std::pair<int, int> countCalls(const Walk& walk) {
    std::vector<std::string> options = {"-e", "trace=fcntl," + traced(walk)};
    if (*walk.also != '\0') {
      options.insert(options.end(), {"-e", std::string("inject=") + walk.also});
    }
    writeFile(work_ / "out.dol", kOld);
    run(strace(options), "out.dol\n");
    int before = 0;
    int after = 0;
    bool started = false;
    for (const std::string& line : logLines(root_ / "trace")) {
      started = started || startsWith(line, "fcntl(0, F_GETFD");
      if (startsWith(line, std::string(walk.syscall) + "(")) {
        ++(started ? after : before);
      }
    }
    return {before, after};
  }

  const std::string kOld = "an older file of this name";
  // The tool's arguments: the name is typed at the prompt unless they give it.
  std::vector<std::string> args_ = {"game.md"};
  bool named() const { return args_.size() > 1; }

  // Walks every call of every kind over a run on `rom` (the file as given), whose image holds
  // `plain`.
  void walkFaults(const std::string& rom, const std::string& plain) {
    const Template t = Template::with({100000, 70000, 100000}, 270000);
    const std::string image = t.image(plain);
    prepare(t, rom);
    const std::string datafile = readFile(work_ / "kovrel.bin");

    int injected = 0;
    for (const Walk& walk : kWalks) {
      const auto [before, after] = countCalls(walk);
      for (int k = 1; k <= after; ++k) {
        const std::string when = std::to_string(before + k);
        SCOPED_TRACE(std::string(walk.syscall) + " " + walk.error + " at call " + when);
        writeFile(work_ / "out.dol", kOld);
        const Outcome o = run(strace(injecting(walk, when)), "out.dol\n");

        const Hit hit = findHit(logLines(root_ / "trace"), walk.syscall);
        if (!hit.ours) {
          // A runtime's own descriptor (a sanitizer's), not the tool's I/O. Such a runtime
          // stops the process on its own failure, as a kill would, so it may leave the
          // unfinished output behind; clear it for the next run.
          for (const std::string& name : entries(work_)) {
            if (name.rfind(".kovrel-", 0) == 0) {
              fs::remove(work_ / name);
            }
          }
          continue;
        }
        ++injected;
        const std::string out = readFile(work_ / "out.dol");
        const std::string last = lastLine(o.out);
        EXPECT_EQ(readFile(work_ / "game.md"), rom);
        EXPECT_EQ(readFile(work_ / "kovrel.bin"), datafile);
        EXPECT_EQ(entries(work_), (std::set<std::string>{"game.md", "kovrel.bin", "out.dol"}));
        if ((hit.fd == STDOUT_FILENO || hit.fd == STDERR_FILENO) && mustFail(walk)) {
          // A lost message (a line, or a note on standard error): the image is still made,
          // and the run says on standard error why it fails.
          const std::string stream = hit.fd == STDOUT_FILENO ? "output" : "error";
          EXPECT_EQ(o.status, 1);
          EXPECT_TRUE(out == image);
          EXPECT_NE(o.err.find("The messages could not be written to standard " + stream + ". ("),
                    std::string::npos)
              << o.err;
          continue;
        }
        if (hit.output && mustFail(walk)) {
          EXPECT_EQ(o.status, 1) << "a fault on the output went unreported";
        }
        if (o.status == 0) {
          EXPECT_TRUE(out == image);
          EXPECT_EQ(last, "out.dol has been created successfully.");
        } else {
          EXPECT_EQ(o.status, 1) << o.out << o.err;
          if (named()) {
            EXPECT_TRUE(out == kOld);
          } else {
            EXPECT_TRUE(out == kOld || image.compare(0, out.size(), out) == 0);
          }
          bool said = false;
          for (const char* phrase : kFailurePhrases) {
            said = said || last.find(phrase) != std::string::npos;
          }
          EXPECT_TRUE(said) << o.out;
          EXPECT_EQ(o.out.find("created successfully"), std::string::npos);
        }
      }
    }
    std::cout << "faults injected: " << injected << std::endl;
    EXPECT_GT(injected, 0);
  }

  bool canTrace() { return run({"strace", "-qq", "-o", "/dev/null", "true"}, "").status == 0; }
};

TEST_F(FaultTest, EveryFailingCallIsReportedOrSurvived) {
  if (!canTrace()) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  const std::string rom = pattern(300000, 8);
  walkFaults(rom, rom);
}

// The name given with -o: the image is written beside it and renamed into place.
TEST_F(FaultTest, EveryFailingCallWithANamedOutputLeavesTheOldFileOrTheImage) {
  if (!canTrace()) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  args_ = {"-o", "out.dol", "game.md"};
  const std::string rom = pattern(300000, 8);
  walkFaults(rom, rom);
}

// For Swiss: whatever call fails, the ROM's folder ends with both its files whole, or, where the
// run fails, with neither, and the folders the run made are gone. The folders' creation is
// walked too.
TEST_F(FaultTest, EveryFailingCallForSwissLeavesBothFilesOrNeither) {
  if (!canTrace()) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  const Template t = Template::with({100000, 70000, 100000}, 270000);
  const std::string rom = pattern(300000, 8);
  prepare(t, rom);
  args_ = {"-d", "sd", "--swiss", "game.md"};
  std::vector<std::string> argv = {KOVRELINJECTOR_PATH};
  argv.insert(argv.end(), args_.begin(), args_.end());
  ASSERT_EQ(run(argv, "").status, 0);
  const fs::path folder = work_ / "sd" / "game";
  const std::string image = readFile(folder / "default.dol");
  const std::string banner = readFile(folder / "opening.bnr");
  ASSERT_TRUE(image == t.image(rom));
  ASSERT_EQ(banner.size(), 0x1960U);

  std::vector<Walk> walks(std::begin(kWalks), std::end(kWalks));
  walks.push_back({"mkdir", "EACCES", ""});
  int injected = 0;
  for (const Walk& walk : walks) {
    fs::remove_all(work_ / "sd");
    const auto [before, calls] = countCalls(walk);
    for (int k = 1; k <= calls; ++k) {
      fs::remove_all(work_ / "sd");
      const std::string when = std::to_string(before + k);
      SCOPED_TRACE(std::string(walk.syscall) + " " + walk.error + " at call " + when);
      const Outcome o = run(strace(injecting(walk, when)), "");
      const Hit hit = findHit(logLines(root_ / "trace"), walk.syscall);
      const bool mkdir = std::string(walk.syscall) == "mkdir";
      if (!hit.ours && !mkdir) {
        fs::remove_all(work_ / "sd");
        continue;
      }
      ++injected;
      const bool both = readFile(folder / "default.dol") == image &&
                        readFile(folder / "opening.bnr") == banner &&
                        entries(folder) == std::set<std::string>{"default.dol", "opening.bnr"};
      if (o.status == 0 ||
          ((hit.fd == STDOUT_FILENO || hit.fd == STDERR_FILENO) && mustFail(walk))) {
        // Made; or made, with a line lost and said so on standard error.
        EXPECT_TRUE(both) << o.out << o.err;
        continue;
      }
      EXPECT_EQ(o.status, 1) << o.out << o.err;
      EXPECT_FALSE(fs::exists(work_ / "sd")) << o.out;
      EXPECT_EQ(o.out.find("created successfully"), std::string::npos) << o.out;
    }
  }
  fs::remove(work_ / "out.dol");  // what countCalls leaves
  std::cout << "faults injected: " << injected << std::endl;
  EXPECT_GT(injected, 0);
}

// The ROM taken out of a ZIP archive: its directory read at the end, its member unpacked.
TEST_F(FaultTest, EveryFailingCallFromAZipIsReportedOrSurvived) {
  if (!canTrace()) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  const fs::path roms = KOVREL_ROM_FILES;
  walkFaults(readFile(roms / "game.zip"), readFile(roms / "plain.md"));
}

#ifndef _WIN32
// The tool whose operator new fails at the Nth allocation (tests/failing_new.cpp), walked over
// every allocation of a run: the ROM and its archives, patches, --fix-checksum, a picture, the
// plan and a batch. Whatever fails, the run either makes the exact output and says so (a
// picture it could not hold leaves the disc the name's banner; past the output's making, the
// success line may be all that is said) or says for want of memory what it could not do, with
// exit 1, and leaves nothing of its own behind; a batch goes on to its next ROM and ends with
// its summary.
class ShortOfMemoryTest : public CliTest {
 protected:
  struct Walked {
    int runs = 0;
    int failed = 0;
  };

  Outcome runFailing(const std::vector<std::string>& args, unsigned long long at) {
    std::vector<std::string> argv = {SHORT_OF_MEMORY_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ::setenv("KOVREL_FAIL_NEW", std::to_string(at).c_str(), 1);
    ::setenv("KOVREL_FAIL_NEW_HIT", (root_ / "hit").c_str(), 1);
    Outcome o = run(argv, "");
    ::unsetenv("KOVREL_FAIL_NEW");
    ::unsetenv("KOVREL_FAIL_NEW_HIT");
    return o;
  }

  // `outputs`: the files the run makes, in the work folder; each must come out as the run
  // without a failure makes it, or not at all.
  Walked walk(const std::vector<std::string>& args, const std::vector<std::string>& outputs) {
    const Outcome whole = runFailing(args, 0);
    EXPECT_EQ(whole.status, 0) << whole.out << whole.err;
    std::map<std::string, std::string> made;
    for (const std::string& output : outputs) {
      made[output] = readFile(work_ / output);
    }
    clear(outputs);
    const std::set<std::string> before = entries(work_);
    Walked walked;
    for (unsigned long long at = 1;; ++at) {
      fs::remove(root_ / "hit");
      const Outcome o = runFailing(args, at);
      if (!fs::exists(root_ / "hit")) {
        EXPECT_EQ(o.status, 0);
        break;
      }
      SCOPED_TRACE("allocation " + std::to_string(at));
      ++walked.runs;
      const bool picture =
          o.err.find("could not be read (Cannot allocate memory)") != std::string::npos;
      if (o.status == 0) {
        // A picture it could not hold, or lines it could not make once the output was made.
        EXPECT_NE(o.out.find(" created successfully."), std::string::npos) << o.out;
      } else {
        ++walked.failed;
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE(o.out.find("There is not enough memory to "), std::string::npos) << o.out;
      }
      for (const std::string& output : outputs) {
        if (fs::exists(work_ / output) && !picture) {
          EXPECT_TRUE(readFile(work_ / output) == made[output]) << output;
        }
      }
      checkRun(o);
      clear(outputs);
      EXPECT_EQ(entries(work_), before);
    }
    std::cout << "allocations failed: " << walked.runs << std::endl;
    EXPECT_GT(walked.failed, 0);
    return walked;
  }

  void clear(const std::vector<std::string>& outputs) {
    for (const std::string& output : outputs) {
      fs::remove(work_ / output);
    }
    for (const std::string& folder : folders_) {
      fs::remove_all(work_ / folder);
    }
  }

  // What a kind of run must say besides.
  std::function<void(const Outcome&)> checkRun = [](const Outcome&) {};
  std::vector<std::string> folders_;  // made by the run, removed after each
};

TEST_F(ShortOfMemoryTest, EveryAllocationOfAnInputFailsIntoALine) {
  const fs::path roms = KOVREL_ROM_FILES;
  prepare(Template{}, readFile(roms / "plain.md"));
  for (const char* file :
       {"game.zip", "game.7z", "game.md.gz", "hack.bps", "hack.ips", "hack.ups", "hack.zip"}) {
    fs::copy_file(roms / file, work_ / file);
  }
  std::vector<std::uint16_t> unused;
  const std::vector<unsigned char> png = testing::makePng({30, 40, 6, 8, false, false}, unused);
  writeFile(work_ / "game.png", std::string(png.begin(), png.end()));
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* output;
  } cases[] = {
      {"a plain ROM", {"-o", "out.dol", "game.md"}, "out.dol"},
      {"a ZIP", {"-o", "out.dol", "game.zip"}, "out.dol"},
      {"a 7-Zip archive", {"-o", "out.dol", "game.7z"}, "out.dol"},
      {"a gzip file", {"-o", "out.dol", "game.md.gz"}, "out.dol"},
      {"a BPS patch", {"-p", "hack.bps", "-o", "out.dol", "game.md"}, "out.dol"},
      {"two patches, the second in a ZIP",
       {"-p", "hack.ips", "-p", "hack.zip", "-o", "out.dol", "game.md"},
       "out.dol"},
      {"a UPS patch and --fix-checksum",
       {"--fix-checksum", "-p", "hack.ups", "-o", "out.dol", "game.md"},
       "out.dol"},
      {"a disc image with its picture",
       {"--banner", "game.png", "-o", "out.iso", "game.md"},
       "out.iso"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    walk(c.args, {c.output});
  }
  // For Swiss: the DOL and its banner both, or neither and no folder of the ROM's.
  folders_ = {"sd"};
  checkRun = [this](const Outcome& o) {
    EXPECT_EQ(fs::exists(work_ / "sd" / "game" / "default.dol"),
              fs::exists(work_ / "sd" / "game" / "opening.bnr"))
        << o.out;
    EXPECT_TRUE(!fs::exists(work_ / "sd" / "game") || !fs::is_empty(work_ / "sd" / "game"))
        << o.out;
  };
  SCOPED_TRACE("a DOL for Swiss with its picture");
  walk({"--banner", "game.png", "-d", "sd", "--swiss", "game.md"},
       {"sd/game/default.dol", "sd/game/opening.bnr"});
}

TEST_F(ShortOfMemoryTest, ABatchGoesOnPastTheROMThatFailed) {
  const fs::path roms = KOVREL_ROM_FILES;
  prepare(Template{}, readFile(roms / "plain.md"));
  fs::create_directory(work_ / "roms");
  for (const char* file : {"a.md", "c.md"}) {
    fs::copy_file(roms / "plain.md", work_ / "roms" / file);
  }
  fs::copy_file(roms / "game.zip", work_ / "roms" / "b.zip");
  fs::copy_file(roms / "hack.bps", work_ / "roms" / "c.bps");
  folders_ = {"out"};
  int summaries = 0;
  checkRun = [this, &summaries](const Outcome& o) {
    // Only a failure before the first ROM, or after the last, ends a run without its summary.
    const bool before = o.out.find("list the files") != std::string::npos;
    const bool outside = o.out.find("go on with the run") != std::string::npos;
    if (before || outside) {
      return;
    }
    ++summaries;
    const std::string last = lastLine(o.out);
    EXPECT_NE(last.find(" of 3 ROMs made into DOLs in out"), std::string::npos) << o.out;
    // Each ROM said made is there, whole.
    for (const char* name : {"a", "b", "c"}) {
      const std::string dol = pathIn("out", std::string(name) + ".dol");
      EXPECT_EQ(o.out.find(dol + " has been created successfully.") != std::string::npos,
                fs::exists(work_ / "out" / (std::string(name) + ".dol")))
          << dol;
    }
  };
  walk({"--fix-checksum", "-d", "out", "roms"}, {"out/a.dol", "out/b.dol", "out/c.dol"});
  EXPECT_GT(summaries, 0);
}
#endif

}  // namespace
}  // namespace kovrel::cli
