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

#include "image/discimage.h"
#include "image/pngreader.h"

namespace kovrel::banner {

constexpr std::size_t kWidth = 96;
constexpr std::size_t kHeight = 32;
constexpr std::size_t kPictureSize = kWidth * kHeight * 2;

// Where the picture and the name go: the picture's place and size (a width of 0 where there is
// none) and the name's lines, each centred in the room from `textLeft` to two pixels before
// the banner's right edge, drawn in the small face where `small`. The lines hold the characters
// as drawn: one the disc's text fields can not hold, or our font has no glyph for, is U+FFFD
// (drawn as a hollow box), and a name cut short ends in U+2026.
struct Layout {
  std::size_t left = 0;
  std::size_t top = 0;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t textLeft = 0;
  bool small = false;
  std::vector<std::string> lines;
};
// A picture of `artWidth` x `artHeight` (0 x 0 for none), never stretched: a wide one (2.5:1
// or wider) fills the banner and has no name beside it; any other stands at the left at full
// height, with the name beside it in up to three lines. Where the room at full height is
// narrower than the name's longest word (or six glyphs), the picture is made narrower, centred
// down the banner, down to half its height. The name alone has two lines. A name that does
// not fit its lines at full size, words whole, is drawn in the small face (four lines); then
// with a word cut where it is longer than a line; then cut short with an ellipsis.
Layout layoutOf(std::string_view name, Region region, std::uint32_t artWidth,
                std::uint32_t artHeight);

// The picture in RGB5A3, in the 4 x 4 tiles the console's texture unit reads, each pixel
// big-endian: kPictureSize bytes, every pixel opaque. The name is drawn in what the region's
// text fields hold: Latin-1 on a USA or Europe disc, ASCII and the kana on a Japan disc.
std::vector<unsigned char> picture(std::string_view name, Region region);
// The same with `art` scaled in where layoutOf puts it, laid over the banner's blue field.
std::vector<unsigned char> picture(std::string_view name, const Picture& art, Region region);

// `art` scaled to `width` x `height` by the average of the area each pixel covers, in linear
// light with alpha premultiplied: straight RGBA of 0 to 1, sRGB-encoded, row by row.
std::vector<float> scaled(const Picture& art, std::size_t width, std::size_t height);

}  // namespace kovrel::banner

#endif
