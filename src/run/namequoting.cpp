#include "run/namequoting.h"

#include <cstddef>

namespace kovrel {

namespace {

// The code point of one well-formed UTF-8 character.
char32_t codePoint(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  char32_t code = character.size() == 1 ? lead : lead & (0x7FU >> character.size());
  for (std::size_t i = 1; i < character.size(); ++i) {
    code = (code << 6U) | (static_cast<unsigned char>(character[i]) & 0x3FU);
  }
  return code;
}

// Characters a terminal obeys or shows as nothing, through which a name can pass for another:
// the C1 controls; U+2028 and U+2029, which end a line where they are taken as text; the
// marks, embeddings, overrides and isolates that reorder what follows them (after U+202E,
// "gnp.md" shows as "dm.png"); and the invisible ones no name needs: the Mongolian vowel
// separator, the zero-width space, the word joiner and its kin, U+FEFF, the interlinear
// annotation marks, and the tags, which can carry a whole hidden text. The soft hyphen and the
// zero-width joiner and non-joiner stay: words are broken, and emoji and several scripts
// written, with them.
bool isControl(char32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x180E || code == 0x200B ||
         code == 0x200E || code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
         (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF ||
         (code >= 0xFFF9 && code <= 0xFFFB) || (code >= 0xE0000 && code <= 0xE007F);
}

// The length of the printable UTF-8 character at the start of `text`, or 0 where it starts
// with a control character or a byte that begins no well-formed character (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate, past U+10FFFF).
std::size_t printableLength(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return lead >= 0x20 && lead != 0x7F ? 1 : 0;
  }
  std::size_t length = 0;
  // The range the second byte must lie in; it is narrower after a few leads, which rules out
  // overlong forms, surrogates and code points past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return isControl(codePoint(text.substr(0, length))) ? 0 : length;
}

// One byte inside $'...'.
void appendEscaped(std::string& out, unsigned char byte) {
  constexpr std::string_view kLetters = "abtnvfr";  // \a (7) to \r (13)
  out += '\\';
  if (byte >= 7 && byte <= 13) {
    out += kLetters[byte - 7U];
    return;
  }
  out += static_cast<char>('0' + (byte >> 6U));
  out += static_cast<char>('0' + ((byte >> 3U) & 7U));
  out += static_cast<char>('0' + (byte & 7U));
}

bool needsQuoting(std::string_view name) {
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = printableLength(name.substr(at));
    if (length == 0) {
      return true;
    }
    at += length;
  }
  return false;
}

}  // namespace

std::string quoteName(std::string_view name) {
  if (name.empty()) {
    return "''";  // as the shell would need it, and seen where a line names it
  }
  if (!needsQuoting(name)) {
    return std::string(name);
  }
  // Inside '...' every byte stands for itself but the quote; inside $'...' the escapes hold.
  std::string out = "'";
  bool escaping = false;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = printableLength(name.substr(at));
    if (length == 0) {
      if (!escaping) {
        out += "'$'";
        escaping = true;
      }
      appendEscaped(out, static_cast<unsigned char>(name[at]));
      ++at;
      continue;
    }
    if (name[at] == '\'') {
      out += escaping ? "\\'" : "'\\''";
    } else {
      if (escaping) {
        out += "''";
        escaping = false;
      }
      out.append(name.substr(at, length));
    }
    at += length;
  }
  return out + "'";
}

}  // namespace kovrel
