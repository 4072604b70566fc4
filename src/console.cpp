/*
 * Writes console lines, picking the platform's console call or a plain write by descriptor, and
 * reads one whitespace-delimited name, from a console line where the platform gives one and else
 * from stdin.
 */
#include "console.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "fileio.h"
#include "platform.h"

namespace kovrel {

namespace {

// `next` gives one byte at a time, or EOF.
template <typename Next>
NameStatus takeWord(Next next, std::string& name) {
  name.clear();
  int c = next();
  while (c != EOF && std::isspace(c) != 0) {
    c = next();
  }
  for (; c != EOF && std::isspace(c) == 0; c = next()) {
    // Checked before appending, so a name holds at most kNameCapacity - 1 bytes; on tooLong the
    // part read so far stays in `name`.
    if (name.size() + 1 == kNameCapacity) {
      return NameStatus::tooLong;
    }
    name += static_cast<char>(c);
  }
  return name.empty() ? NameStatus::missing : NameStatus::ok;
}

}  // namespace

void Console::writeLine(int fd, std::string_view line) {
  std::string text(line);
  text += platform::kLineEnd;
  const int failure =
      platform::isConsole(fd)
          ? platform::writeConsole(fd, text)
          : writeAll(fd, reinterpret_cast<const unsigned char*>(text.data()), text.size()).error;
  // Only the first failure is kept with its stream, so later ones cannot hide it.
  if (failure != 0 && error_ == 0) {
    failedStream_ = fd;
    error_ = failure;
  }
}

NameStatus readName(std::string& name) {
  std::string line;
  if (platform::readConsoleLine(line)) {
    std::size_t at = 0;
    // The cast keeps bytes from 0x80 up from going negative, which isspace does not allow.
    return takeWord([&] { return at < line.size() ? static_cast<unsigned char>(line[at++]) : EOF; },
                    name);
  }
  return takeWord([] { return std::getchar(); }, name);
}

bool keepWindowOpen(std::size_t consoleProcesses, bool inputIsConsole, bool outputIsConsole) {
  return consoleProcesses == 1 && inputIsConsole && outputIsConsole;
}

void waitForEnter() {
  // Only asked for when standard input is the console.
  std::string line;
  platform::readConsoleLine(line);
}

}  // namespace kovrel
