// The rule for the output name, wherever it is typed: the first white-space-delimited
// word, at most 63 bytes of UTF-8 (room for a zero, as a C string would need).
#ifndef KOVRELINJECTOR_OUTPUTNAME_H
#define KOVRELINJECTOR_OUTPUTNAME_H

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace kovrel {

constexpr std::size_t kNameCapacity = 64;
// nul: a NUL byte, which would end the name that the system is given before the name shown.
enum class NameStatus { ok, missing, tooLong, nul };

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
  if (name.find('\0') != std::string::npos) {
    return NameStatus::nul;
  }
  return name.empty() ? NameStatus::missing : NameStatus::ok;
}

// `text` without the white space around it.
inline std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The name from a line of text; `unused`, where asked for, is what follows it on that line.
inline NameStatus takeName(std::string_view text, std::string& name,
                           std::string* unused = nullptr) {
  std::size_t at = 0;
  const NameStatus status = takeNameFromBytes(
      [&] { return at < text.size() ? static_cast<unsigned char>(text[at++]) : EOF; }, name);
  if (unused != nullptr) {
    const std::string_view rest =
        status == NameStatus::ok ? text.substr(std::min(at, text.size())) : std::string_view();
    *unused = std::string(trimmed(rest.substr(0, rest.find('\n'))));
  }
  return status;
}

}  // namespace kovrel

#endif
