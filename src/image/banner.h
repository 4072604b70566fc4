// The picture of a disc's banner, as the loaders and Dolphin's game list show it beside the
// disc: the game's name in white on a blue field, in a small bitmap font of our own.
#ifndef KOVRELINJECTOR_BANNER_H
#define KOVRELINJECTOR_BANNER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kovrel::banner {

constexpr std::size_t kWidth = 96;
constexpr std::size_t kHeight = 32;
constexpr std::size_t kLines = 2;
constexpr std::size_t kColumns = 15;  // glyphs of 5 pixels and a space between them
constexpr std::size_t kPictureSize = kWidth * kHeight * 2;

// The name as it is drawn: at most kLines lines of at most kColumns characters, broken after
// whole words where a word fits a line; what does not fit is left out at a word's end.
std::vector<std::string> linesOf(std::string_view name);

// The picture in RGB5A3, in the 4 x 4 tiles the console's texture unit reads, each pixel
// big-endian: kPictureSize bytes.
std::vector<unsigned char> picture(std::string_view name);

}  // namespace kovrel::banner

#endif
