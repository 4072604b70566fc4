/*
 * Lines go out and names come in by one of two routes: the console's own calls where a console is
 * at the other end, plain bytes otherwise. Lines and counters both end in write, which takes a
 * descriptor that streamFor has already redirected. The width kept in shown_ ties progress to
 * writeLine, which blanks that many columns before the next line.
 */
#include "system/console.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "system/fileio.h"
#include "system/platform.h"

namespace kovrel {

void Console::writeLine(int fd, std::string_view line) {
  if (shown_ > 0) {
    // Spaces over the counter rather than a terminal's control codes, which not every
    // console knows.
    write(streamFor(kError), "\r" + std::string(shown_, ' ') + "\r");
    shown_ = 0;
  }
  write(streamFor(fd), std::string(line) + platform::kLineEnd);
}

void Console::progress(std::string_view text) {
  if (!platform::isTerminal(streamFor(kError))) {
    return;
  }
  write(streamFor(kError), "\r" + std::string(text));
  shown_ = text.size();
}

void Console::sendToTheOther(int from) {
  if (from == kOutput) {
    outputTo_ = kError;
  } else {
    errorTo_ = kOutput;
  }
}

void Console::write(int fd, std::string_view bytes) {
  const int failure =
      platform::isConsole(fd)
          ? platform::writeConsole(fd, bytes)
          : writeAll(fd, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()).error;
  // Both fields are set together and only once, so the stream and the code describe the same
  // failure.
  if (failure != 0 && error_ == 0) {
    failedStream_ = fd;
    error_ = failure;
  }
}

NameStatus readName(std::string& name, bool wholeLine, std::string* unused) {
  std::string line;
  std::string rest;
  NameStatus status = NameStatus::missing;
  if (platform::readConsoleLine(line)) {
    status = takeName(std::string_view(line), name, &rest);  // the console gives a line at a time
  } else {
    int last = EOF;
    status = takeNameFromBytes(
        [&last] {
          last = std::getchar();
          return last;
        },
        name);
    // The last byte taken tells whether the name ended before its line did.
    const bool cut = status == NameStatus::ok && last != '\n' && last != EOF;
    // Stops at the newline, so the next line stays unread; without a cut the bytes are dropped,
    // not kept in rest.
    while ((cut || (wholeLine && status != NameStatus::missing)) && last != '\n' && last != EOF) {
      last = std::getchar();
      if (cut && last != '\n' && last != EOF) {
        rest += static_cast<char>(last);
      }
    }
  }
  if (unused != nullptr) {
    *unused = std::string(trimmed(rest));
  }
  return status;
}

bool keepWindowOpen(std::size_t consoleProcesses, bool inputIsConsole, bool outputIsConsole) {
  // A count of 0 gives false, as does 2 or more.
  return consoleProcesses == 1 && inputIsConsole && outputIsConsole;
}

void waitForEnter() {
  // Only asked for when standard input is the console.
  std::string line;
  platform::readConsoleLine(line);
}

}  // namespace kovrel
