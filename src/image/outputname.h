// The rule for the output name, wherever it is typed: the first white-space-delimited
// word, at most 63 bytes of UTF-8 (room for a zero, as a C string would need).
#ifndef KOVRELINJECTOR_OUTPUTNAME_H
#define KOVRELINJECTOR_OUTPUTNAME_H

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace kovrel {

constexpr std::size_t kNameCapacity = 64;
enum class NameStatus { ok, missing, tooLong };

// `next` gives one byte at a time, or EOF; nothing after the word is asked for.
template <typename Next>
NameStatus takeNameFromBytes(Next next, std::string& name) {
  name.clear();
  int c = next();
  while (c != EOF && std::isspace(c) != 0) {
    c = next();
  }
  for (; c != EOF && std::isspace(c) == 0; c = next()) {
    if (name.size() + 1 == kNameCapacity) {
      return NameStatus::tooLong;
    }
    name += static_cast<char>(c);
  }
  return name.empty() ? NameStatus::missing : NameStatus::ok;
}

inline NameStatus takeName(std::string_view text, std::string& name) {
  std::size_t at = 0;
  return takeNameFromBytes(
      [&] { return at < text.size() ? static_cast<unsigned char>(text[at++]) : EOF; }, name);
}

}  // namespace kovrel

#endif
