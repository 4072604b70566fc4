// The manual's DIAGNOSTICS and docs/messages.md, made from the tool's own lines, and the
// manual's usage text from its own --help: what the documents must hold.
#ifndef KOVRELINJECTOR_TESTS_MESSAGE_TABLES_H
#define KOVRELINJECTOR_TESTS_MESSAGE_TABLES_H

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "run/catalogue.h"
#include "system/platform.h"

namespace kovrel::documents {

// Where each made part stands in its document: between these two lines.
struct Place {
  const char* file;  // from the source folder
  const char* begin;
  const char* end;
};
constexpr Place kManTable = {
    "man/kovrelinjector.1.in",
    ".\\\" Made from the tool's own lines: cmake --build build --target documents",
    ".\\\" End of the made entries"};
// The same entries for those with no man (Windows, the page), beside the README.
constexpr Place kMessagesList = {
    "docs/messages.md",
    "<!-- Made from the tool's own lines: cmake --build build --target documents -->",
    "<!-- End of the made entries -->"};

constexpr Place kManUsage = {
    "man/kovrelinjector.1.in",
    ".\\\" The usage text, made from the tool's own --help: cmake --build build --target documents",
    ".\\\" End of the usage text"};

// Text for the manual: its escapes, <placeholders> in italics within bold, `code` in bold.
inline std::string roff(const std::string& text, bool bold) {
  std::string out;
  bool code = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '<' && bold) {
      out += "\\fI";
    } else if (c == '>' && bold) {
      out += "\\fB";
    } else if (c == '`' && !bold) {
      out += code ? "\\fR" : "\\fB";
      code = !code;
    } else if ((c == '.' || c == '\'') && i == 0) {
      out += "\\&";
      out += c;
    } else {
      out += c;
    }
  }
  return bold ? "\\fB" + out + "\\fR" : out;
}

inline std::string manEntries() {
  std::string text;
  for (const messages::Entry& entry : messages::catalogue()) {
    for (std::size_t i = 0; i < entry.lines.size(); ++i) {
      text += (i == 0 ? ".TP\n" : ".TQ\n") + roff(entry.lines[i], true) + "\n";
    }
    std::string when = entry.when;
    when[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(when[0])));
    text += roff(when, false) + (entry.exit.empty() ? "." : "; exit status " + entry.exit + ".");
    text += "\n";
  }
  return text;
}

// Words wrapped at the documents' 100 columns. A word that would open a list item or a
// heading at the start of a line is kept with the word after it.
inline std::string wrapped(const std::string& text, const std::string& first,
                           const std::string& rest) {
  std::vector<std::string> words;
  bool glued = false;
  for (std::size_t i = 0; i <= text.size();) {
    const std::size_t space = std::min(text.find(' ', i), text.size());
    const std::string word = text.substr(i, space - i);
    if (glued && !words.empty()) {
      words.back() += " " + word;
    } else {
      words.push_back(word);
    }
    glued = !word.empty() &&
            (word == "-" || word == "+" || word == "*" || word == ">" || word[0] == '#' ||
             (std::isdigit(static_cast<unsigned char>(word[0])) != 0 &&
              (word.back() == '.' || word.back() == ')')));
    i = space + 1;
  }
  std::string out;
  std::string line = first + words[0];
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (line.size() + 1 + words[i].size() > 100) {
      out += line + "\n";
      line = rest + words[i];
    } else {
      line += " " + words[i];
    }
  }
  return out + line + "\n";
}

// Each entry as a list item saying when, with its lines under it.
inline std::string markdownEntries() {
  std::string text = "\n";
  for (const messages::Entry& entry : messages::catalogue()) {
    std::string when = entry.when;
    when[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(when[0])));
    text += wrapped(when + (entry.exit.empty() ? "." : "; exit status " + entry.exit + "."), "- ",
                    "  ");
    for (const std::string& line : entry.lines) {
      // A line holding a backquote is quoted with two, and spaces that the span drops.
      const bool plain = line.find('`') == std::string::npos;
      std::string code = plain ? "`" : "`` ";
      code += line;
      code += plain ? "`" : " ``";
      text += wrapped(code, "  - ", "    ");
    }
  }
  return text + "\n";
}

// The usage text as a POSIX system's --help gives it, as the manual's example text.
inline std::string manUsage() {
  std::string block;
  for (const std::string& line : messages::usage(platform::kDocumentation)) {
    block += roff(line, false) + "\n";
  }
  return block;
}

// Every made part, with the place it stands in.
struct Made {
  Place place;
  std::string part;
};
inline std::vector<Made> madeParts() {
  return {{kManTable, manEntries()}, {kMessagesList, markdownEntries()}, {kManUsage, manUsage()}};
}

inline std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What stands between the place's two lines, or nothing where they are not both there.
inline std::optional<std::string> madePart(const std::string& text, const Place& place) {
  const std::size_t begin = text.find(std::string(place.begin) + "\n");
  const std::size_t end = text.find(std::string(place.end) + "\n");
  if (begin == std::string::npos || end == std::string::npos || end < begin) {
    return std::nullopt;
  }
  const std::size_t from = begin + std::string(place.begin).size() + 1;
  return text.substr(from, end - from);
}

// The text with its place holding `part`; the text as it is where the place is missing.
inline std::string withPart(const std::string& text, const Place& place, const std::string& part) {
  const std::optional<std::string> old = madePart(text, place);
  if (!old) {
    return text;
  }
  const std::size_t from =
      text.find(std::string(place.begin) + "\n") + std::string(place.begin).size() + 1;
  return text.substr(0, from) + part + text.substr(from + old->size());
}

}  // namespace kovrel::documents

#endif
