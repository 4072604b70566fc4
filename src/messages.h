// The lines a run reports, in the command line's words, for every front end that shows
// them: the page says what the terminal says.
#ifndef KOVRELINJECTOR_MESSAGES_H
#define KOVRELINJECTOR_MESSAGES_H

#include <string>
#include <vector>

#include "injection.h"
#include "outputname.h"

namespace kovrel::messages {

// " (reason)" for an errno-style code.
std::string reason(int error);
// Empty for NameStatus::ok.
std::string nameLine(NameStatus status);
std::string failureLine(const Failure& failure, const std::string& rompath,
                        const std::string& outname);

struct Line {
  bool warning;  // standard error's, where there is one
  std::string text;
};
// What a run that reached `inject` reports, in order: the version line once the header was
// read, the warning for a cut ROM, then the failure or the success.
std::vector<Line> outcome(const Injection& done, const std::string& rompath,
                          const std::string& outname);

}  // namespace kovrel::messages

#endif
