// Where a ROM's picture for its disc's banner is: a thumbnails folder as RetroArch keeps one
// (Named_Boxarts, Named_Titles, Named_Snaps, each of NAME.png), or a flat folder of NAME.png.
#ifndef KOVRELINJECTOR_ARTFINDER_H
#define KOVRELINJECTOR_ARTFINDER_H

#include <string>
#include <string_view>
#include <vector>

#include "image/discimage.h"
#include "rom/codec.h"

namespace kovrel {

// A ROM's stem as RetroArch names its thumbnails: each of &*/:`<>?\|" written _.
std::string thumbnailName(std::string_view stem);

// The paths to try for the ROM `romPath`, in order, in `folder`: of `kind` (boxart, title or
// snap) only, where one is given, else of each kind in that order; then the flat NAME.png.
std::vector<std::string> artCandidates(const std::string& folder, const std::string& kind,
                                       const std::string& romPath, char separator);

// The disc's banner drawn with the PNG file `bytes` read from `path` (or `readError`, an errno,
// where it could not be read); one that can not be drawn leaves the banner the name's alone.
// Every front end draws through this, so that each gives the same bytes and says the same line,
// which is returned.
std::string drawPicture(Codec& codec, const std::string& path,
                        const std::vector<unsigned char>& bytes, int readError,
                        DiscImage::Identity& disc);

}  // namespace kovrel

#endif
