// Names as a line shows them: a name from a folder, an archive or the keyboard may hold bytes a
// terminal obeys (a newline, an escape sequence) or bytes that are no text at all.
#ifndef KOVRELINJECTOR_NAMEQUOTING_H
#define KOVRELINJECTOR_NAMEQUOTING_H

#include <string>
#include <string_view>

namespace kovrel {

// `name` as it is when every byte of it is printable UTF-8. Otherwise the whole name in single
// quotes, the bytes of each control character (C0, DEL, C1, and the invisible ones that reorder
// a line or hide in it: U+061C, U+200B, U+200E, U+200F, U+2028 to U+202E, U+2060 to U+206F,
// U+FEFF) and each byte that is not UTF-8 written as a $'...' segment (\n, \t and the other
// letters, else three octal digits), so that a shell reads the shown text back as the very
// bytes: a<LF>b.md is shown as 'a'$'\n''b.md'.
std::string quoteName(std::string_view name);

}  // namespace kovrel

#endif
