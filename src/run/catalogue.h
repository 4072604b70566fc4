// Every line the tool can say, each with when it is said: the one source of the tables in
// the README and the manual, which the documents' test compares and their target writes.
#ifndef KOVRELINJECTOR_CATALOGUE_H
#define KOVRELINJECTOR_CATALOGUE_H

#include <string>
#include <vector>

#include "run/messages.h"

namespace kovrel::messages {

// The lines, made by the message functions from placeholders (<path>, <name>,
// <reason> ...), each with when it is said and the exit status it comes with: the one source
// of the tables in the README and the manual.
struct Entry {
  std::string when;  // `code` in backquotes
  std::vector<std::string> lines;
  bool warning = false;  // on standard error
  std::string exit;      // "0", "1", or empty where the run goes on
};
std::vector<Entry> catalogue();

}  // namespace kovrel::messages

#endif
