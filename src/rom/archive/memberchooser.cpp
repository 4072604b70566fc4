/*
 * Judges by its name alone whether an archive member could be a ROM, ruling out folders, macOS
 * side files and a list of other file kinds.
 */
#include "rom/archive/memberchooser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>

namespace kovrel {

namespace {

bool endsWith(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) {
    return false;
  }
  return std::equal(suffix.begin(), suffix.end(),
                    name.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                      // std::tolower is undefined for negative values, which a plain char above
                      // 0x7F can be.
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

}  // namespace

bool mayBeRomMember(std::string_view name) {
  if (name.empty() || name.back() == '/' || name.rfind("__MACOSX/", 0) == 0) {
    return false;
  }
  // Without a '/', find_last_of gives npos, and adding 1 wraps to 0, so the whole name is the
  // base.
  const std::string_view base = name.substr(name.find_last_of('/') + 1);
  if (base.rfind("._", 0) == 0 || base == ".DS_Store") {
    return false;
  }
  static constexpr std::array<std::string_view, 30> kOtherKinds = {
      ".txt", ".nfo",  ".diz",    ".doc", ".docx", ".pdf", ".rtf",  ".htm", ".html", ".url",
      ".jpg", ".jpeg", ".png",    ".gif", ".bmp",  ".ico", ".webp", ".tif", ".tiff", ".sfv",
      ".md5", ".sha1", ".sha256", ".crc", ".xml",  ".ini", ".cfg",  ".log", ".exe",  ".db"};
  return std::none_of(kOtherKinds.begin(), kOtherKinds.end(),
                      [base](std::string_view ext) { return endsWith(base, ext); });
}

}  // namespace kovrel
