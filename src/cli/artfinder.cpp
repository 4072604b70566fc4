/*
 * Turns a ROM's path into candidate picture paths by string work alone: stemOf strips folder and
 * extension, thumbnailName replaces the forbidden characters, and nothing checks whether a path
 * exists.
 */
#include "cli/artfinder.h"

#include <array>
#include <utility>

#include "cli/batchplan.h"

namespace kovrel {

std::string thumbnailName(std::string_view stem) {
  std::string name(stem);
  for (char& c : name) {
    if (std::string_view("&*/:`<>?\\|\"").find(c) != std::string_view::npos) {
      c = '_';
    }
  }
  return name;
}

std::vector<std::string> artCandidates(const std::string& folder, const std::string& kind,
                                       const std::string& romPath, char separator) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kKinds = {
      {{"boxart", "Named_Boxarts"}, {"title", "Named_Titles"}, {"snap", "Named_Snaps"}}};
  // roms/A&B.md.gz gives A_B.png: stemOf drops both extensions.
  const std::string file = thumbnailName(stemOf(romPath, separator)) + ".png";
  // An empty folder stays empty, so the paths are relative instead of starting at the root.
  const std::string base = folder.empty() || folder.back() == separator || folder.back() == '/'
                               ? folder
                               : folder + separator;
  std::vector<std::string> paths;
  for (const auto& [name, subfolder] : kKinds) {
    if (kind.empty() || kind == name) {
      std::string path = base;
      path.append(subfolder).append(1, separator).append(file);
      paths.push_back(std::move(path));
    }
  }
  // Added for an unknown kind too, so the list is never empty.
  paths.push_back(base + file);
  return paths;
}

}  // namespace kovrel
