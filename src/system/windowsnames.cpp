#include "system/windowsnames.h"

#include <algorithm>

namespace kovrel::platform {

namespace {
bool isSlash(char c) {
  return c == '\\' || c == '/';
}

// ASCII only: the device names are ASCII, and a UTF-8 byte must never match one.
bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'a' && x <= 'z' ? x - 'a' + 'A' : x) == y;
         });
}
}  // namespace

bool isWindowsDeviceName(std::string_view path) {
  // \\.\ and \\?\ (and the kernel's \??\) reach devices and the system's own namespaces.
  if (path.size() >= 4 && isSlash(path[0]) && isSlash(path[3]) &&
      ((isSlash(path[1]) && (path[2] == '.' || path[2] == '?')) ||
       (path[1] == '?' && path[2] == '?'))) {
    return true;
  }
  if (path.size() >= 2 && path[1] == ':') {
    path.remove_prefix(2);  // a drive
  }
  path.remove_prefix(path.find_last_of("\\/") + 1);  // npos + 1: no folder
  // The extension, a stream name and trailing spaces do not change which device it is.
  path = path.substr(0, path.find_first_of(".:"));
  while (!path.empty() && path.back() == ' ') {
    path.remove_suffix(1);
  }
  for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (sameLetters(path, name)) {
      return true;
    }
  }
  if (path.size() < 4 ||
      !(sameLetters(path.substr(0, 3), "COM") || sameLetters(path.substr(0, 3), "LPT"))) {
    return false;
  }
  // COM1-COM9, and the superscript digits one to three that Windows also counts.
  const std::string_view number = path.substr(3);
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

std::string windowsSafeName(std::string_view name) {
  std::string safe;
  safe.reserve(name.size() + 1);
  for (const char c : name) {
    const bool forbidden = static_cast<unsigned char>(c) < 0x20 ||
                           std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    safe += forbidden ? '_' : c;
  }
  while (!safe.empty() && (safe.back() == '.' || safe.back() == ' ')) {
    safe.back() = '_';
  }
  if (isWindowsDeviceName(safe)) {
    // CON.dol becomes CON_.dol: the device is named by what comes before the first dot.
    const std::size_t dot = safe.find('.');
    safe.insert(dot == std::string::npos ? safe.size() : dot, "_");
  }
  return safe;
}

}  // namespace kovrel::platform
