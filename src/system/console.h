// The user's side of a run: message lines out, the output name in, and the window that a
// double-click opens on Windows. Text is UTF-8 here on every system; where the other end
// is Windows' console it goes as characters, elsewhere as bytes.
#ifndef KOVRELINJECTOR_CONSOLE_H
#define KOVRELINJECTOR_CONSOLE_H

#include <cstddef>
#include <string>
#include <string_view>

#include "image/outputname.h"

namespace kovrel {

class Console {
 public:
  static constexpr int kOutput = 1;
  static constexpr int kError = 2;

  // One line on standard output or standard error. A line that cannot be written does not
  // stop the ones after it; the first such failure is kept.
  void say(std::string_view line) { writeLine(kOutput, line); }
  void warn(std::string_view line) { writeLine(kError, line); }
  // A counter on standard error that the next line written takes the place of, shown only
  // where a person watches it: a terminal, or Windows' console.
  void progress(std::string_view text);
  // From now on the lines meant for standard stream `from` (kOutput or kError) go to the other
  // one: `from` is open on the run's output, which no line may reach.
  void sendToTheOther(int from);
  // Whether lines are written to standard stream `fd`.
  bool writesTo(int fd) const { return streamFor(kOutput) == fd || streamFor(kError) == fd; }

  bool failed() const { return error_ != 0; }
  // The stream a line could not be written to, where it went (not where it was meant for).
  int failedStream() const { return failedStream_; }
  int error() const { return error_; }

 private:
  void writeLine(int fd, std::string_view line);
  void write(int fd, std::string_view bytes);
  // Where the lines meant for `fd` are written.
  int streamFor(int fd) const { return fd == kOutput ? outputTo_ : errorTo_; }

  int outputTo_ = kOutput;
  int errorTo_ = kError;
  std::size_t shown_ = 0;  // the counter's width while it is shown
  int failedStream_ = 0;
  int error_ = 0;
};

// The output name from standard input (see takeName). Where white space other than the line's
// end ends it, the rest of its line is read too, and given in `unused` (trimmed) where asked
// for; past the line's end nothing is read. With `wholeLine` the rest of the line goes in any
// case, so that the next name is the next line's.
// Typed at Windows' console it is read as characters, so any name the user can type works;
// from a pipe or a file it is taken as the bytes it is (UTF-8).
NameStatus readName(std::string& name, bool wholeLine = false, std::string* unused = nullptr);

// Whether the run should end by waiting for Enter: only when the tool has its console to
// itself, as when Windows opened one for a double-click or a file dropped on it, so that the
// window does not vanish before the user has read it. Never from a prompt or a script (the
// shell shares the console), nor with either stream redirected.
bool keepWindowOpen(std::size_t consoleProcesses, bool inputIsConsole, bool outputIsConsole);
// Waits until the user presses Enter at the console (or its input ends).
void waitForEnter();

}  // namespace kovrel

#endif
