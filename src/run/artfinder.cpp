/*
 * Turns a ROM's path into the picture paths to try, and draws a picture's bytes into the disc's
 * identity. artCandidates only builds strings and looks at no file, so finding and reading the
 * picture is left to its callers. drawPicture then takes the bytes, or the errno of the failed
 * read.
 */
#include "run/artfinder.h"

#include <array>
#include <cerrno>
#include <new>
#include <utility>

#include "image/banner.h"
#include "image/pngreader.h"
#include "run/batchplan.h"
#include "run/messages.h"

namespace kovrel {

std::string thumbnailName(std::string_view stem) {
  std::string name(stem);
  for (char& c : name) {
    // These are all ASCII, so the length stays the same and multi-byte UTF-8 characters are left
    // whole.
    if (std::string_view("&*/:`<>?\\|\"").find(c) != std::string_view::npos) {
      c = '_';
    }
  }
  return name;
}

// An empty kind gives four paths and "snap" two; a kind not in the table leaves just the flat one.
std::vector<std::string> artCandidates(const std::string& folder, const std::string& kind,
                                       const std::string& romPath, char separator) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kKinds = {
      {{"boxart", "Named_Boxarts"}, {"title", "Named_Titles"}, {"snap", "Named_Snaps"}}};
  // The stem is cut out first, as thumbnailName would turn the path's separators into _ too.
  const std::string file = thumbnailName(stemOf(romPath, separator)) + ".png";
  // An empty folder gets no separator, which keeps the paths relative instead of starting at the
  // root.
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
  paths.push_back(base + file);
  return paths;
}

std::string drawPicture(Codec& codec, const std::string& path,
                        const std::vector<unsigned char>& bytes, int readError,
                        DiscImage::Identity& disc) {
  PngReader reader(codec);
  if (readError != 0) {
    return messages::pictureRefusedLine(path, PngReader::Problem::none, 0, 0, readError);
  }
  try {
    Picture art;
    const PngReader::Problem problem = reader.read(bytes, art);
    if (problem != PngReader::Problem::none) {
      return messages::pictureRefusedLine(path, problem, reader.headerWidth(),
                                          reader.headerHeight(), 0);
    }
    // Reached only once the PNG is decoded, so a refused one leaves disc.picture as it was.
    disc.picture = banner::picture(disc.name, art);
  } catch (const std::bad_alloc&) {
    // A picture within the reader's bounds may still be more than this machine can hold;
    // the disc is made all the same, with the name's banner.
    return messages::pictureRefusedLine(path, PngReader::Problem::none, 0, 0, ENOMEM);
  }
  return messages::pictureUsedLine(path);
}

}  // namespace kovrel
