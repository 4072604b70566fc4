// Times whole commands the fair way for short runs: rounds that run every command once,
// in turn, so that drift in the machine hits all of them alike; medians, the median of
// the per-round ratios to the first command, and each command's peak resident memory.
//
//   benchtimer ROUNDS NAME 'COMMAND' [NAME 'COMMAND' ...]
//
// A command is split at spaces; '<FILE' and '>FILE' redirect its standard input and
// output (the latter created or truncated, as a shell would). '%r' in a command stands
// for the round's number, so that each round can write a file of its own, and '!FILE'
// (as many as the command writes) removes FILE after each run, outside the timing, so
// that runs do not pile up dirty pages for the kernel to write back while later runs are
// timed. A NAME that starts with '+' is timed on its own and reported added to the
// command before it, round by round, as one row: two steps against one command that does
// both (a NAME of '+' alone adds no name).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Command {
  std::string name;
  std::vector<std::string> argv;
  std::string in = "/dev/null";
  std::string out = "/dev/null";
  std::vector<std::string> remove;
  std::vector<double> ms;
  long maxRssKiB = 0;
};

Command parse(const std::string& name, const std::string& line) {
  Command c;
  c.name = name;
  std::istringstream words(line);
  for (std::string w; words >> w;) {
    if (w[0] == '<') {
      c.in = w.substr(1);
    } else if (w[0] == '>') {
      c.out = w.substr(1);
    } else if (w[0] == '!') {
      c.remove.push_back(w.substr(1));
    } else {
      c.argv.push_back(w);
    }
  }
  return c;
}

std::string withRound(std::string text, int round) {
  for (std::size_t at; (at = text.find("%r")) != std::string::npos;) {
    text.replace(at, 2, std::to_string(round));
  }
  return text;
}

bool runOnce(Command& c, int round) {
  std::vector<std::string> argv;
  for (const std::string& a : c.argv) {
    argv.push_back(withRound(a, round));
  }
  const std::string inPath = withRound(c.in, round);
  const std::string outPath = withRound(c.out, round);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(inPath.c_str(), O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0) {
      std::_Exit(127);
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (std::string& a : argv) {
      args.push_back(a.data());
    }
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const auto stop = std::chrono::steady_clock::now();
  c.ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  c.maxRssKiB = std::max(c.maxRssKiB, usage.ru_maxrss);
  for (const std::string& path : c.remove) {
    ::unlink(path.c_str());
  }
  return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    (void)std::fputs("usage: benchtimer ROUNDS NAME 'COMMAND' [NAME 'COMMAND' ...]\n", stderr);
    return 2;
  }
  const int rounds = static_cast<int>(std::strtol(argv[1], nullptr, 10));
  std::vector<Command> commands;
  for (int i = 2; i + 1 < argc; i += 2) {
    commands.push_back(parse(argv[i], argv[i + 1]));
  }
  // One untimed round warms the page cache and catches a broken command early.
  for (Command& c : commands) {
    if (!runOnce(c, 0)) {
      (void)std::fprintf(stderr, "benchtimer: '%s' failed\n", c.name.c_str());
      return 1;
    }
    c.ms.clear();
  }
  for (int r = 0; r < rounds; ++r) {
    for (Command& c : commands) {
      runOnce(c, r + 1);
    }
  }
  for (std::size_t i = commands.size(); i-- > 1;) {
    if (commands[i].name[0] == '+') {
      Command& into = commands[i - 1];
      for (std::size_t r = 0; r < into.ms.size(); ++r) {
        into.ms[r] += commands[i].ms[r];
      }
      into.name += commands[i].name == "+" ? "" : commands[i].name;
      into.maxRssKiB = std::max(into.maxRssKiB, commands[i].maxRssKiB);
      commands.erase(commands.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  std::printf("%-22s %12s %12s %14s %14s\n", "command", "median ms", "min ms", "vs first",
              "peak RSS KiB");
  for (const Command& c : commands) {
    std::vector<double> ratios;
    for (std::size_t r = 0; r < c.ms.size(); ++r) {
      ratios.push_back(c.ms[r] / commands[0].ms[r]);
    }
    std::printf("%-22s %12.3f %12.3f %13.2fx %14ld\n", c.name.c_str(), median(c.ms),
                *std::min_element(c.ms.begin(), c.ms.end()), median(ratios), c.maxRssKiB);
  }
  return 0;
}
