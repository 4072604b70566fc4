// The picture of a disc's banner, as the loaders and Dolphin's game list show it beside the
// disc: the game's name in white on a blue field, in a small bitmap font of our own, beside
// the game's box art where it has one.
#ifndef KOVRELINJECTOR_BANNER_H
#define KOVRELINJECTOR_BANNER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/pngreader.h"

namespace kovrel::banner {

constexpr std::size_t kWidth = 96;
constexpr std::size_t kHeight = 32;
constexpr std::size_t kLines = 2;
constexpr std::size_t kColumns = 15;  // glyphs of 5 pixels and a space between them
constexpr std::size_t kPictureSize = kWidth * kHeight * 2;

// The name as it is drawn: at most `most` lines of at most `columns` characters, broken
// after whole words where a word fits a line; what does not fit is left out at a word's end.
std::vector<std::string> linesOf(std::string_view name, std::size_t columns = kColumns,
                                 std::size_t most = kLines);

// Where the picture and the name go: the picture's place and size (a width of 0 where there is
// none) and the name's lines, from `textLeft` on, each centred in the room there is.
struct Layout {
  std::size_t left = 0;
  std::size_t top = 0;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t textLeft = 0;
  std::vector<std::string> lines;
};
// A picture of `artWidth` x `artHeight` (0 x 0 for none), never stretched: a wide one (2.5:1
// or wider) fills the banner and has no name beside it; any other stands at the left at full
// height, with the name beside it in up to three lines, a word cut only where it is longer than
// a line. Where the room at full height is narrower than the name's longest word (or six
// columns), the picture is made narrower, centred down the banner, down to half its height.
Layout layoutOf(std::string_view name, std::uint32_t artWidth, std::uint32_t artHeight);

// The picture in RGB5A3, in the 4 x 4 tiles the console's texture unit reads, each pixel
// big-endian: kPictureSize bytes.
std::vector<unsigned char> picture(std::string_view name);
// The same with `art` scaled in where layoutOf puts it, its transparency kept.
std::vector<unsigned char> picture(std::string_view name, const Picture& art);

// `art` scaled to `width` x `height` by the average of the area each pixel covers, in linear
// light with alpha premultiplied: straight RGBA of 0 to 1, sRGB-encoded, row by row.
std::vector<float> scaled(const Picture& art, std::size_t width, std::size_t height);

}  // namespace kovrel::banner

#endif
