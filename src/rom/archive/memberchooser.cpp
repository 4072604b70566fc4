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

bool namesPatchMember(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) {
    return false;
  }
  const std::string_view extension = name.substr(dot + 1);
  constexpr std::size_t kFormat = 3;  // ips, bps, ups
  constexpr std::size_t kDigits = 3;  // .ips1 to .ips999
  if (extension.size() < kFormat || extension.size() > kFormat + kDigits) {
    return false;
  }
  const std::string_view format = extension.substr(0, kFormat);
  const std::string_view digits = extension.substr(kFormat);
  const bool known = endsWith(format, "ips") || endsWith(format, "bps") || endsWith(format, "ups");
  return known && (digits.empty() || digits[0] != '0') &&
         std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace kovrel
