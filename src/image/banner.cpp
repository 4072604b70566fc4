#include "image/banner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace kovrel::banner {

namespace {

constexpr std::uint16_t kField = 0x9114;  // opaque RGB555: a dark blue
constexpr std::uint16_t kInk = 0xFFFF;    // opaque white
constexpr std::size_t kGlyphWidth = 5;
constexpr std::size_t kGlyphHeight = 8;  // the last row for descenders
constexpr std::size_t kAdvance = kGlyphWidth + 1;
constexpr std::size_t kLineAdvance = kGlyphHeight + 2;
constexpr std::size_t kTile = 4;

// Printable ASCII from ' ', each glyph's rows from the top, its leftmost pixel the highest of
// five bits. Drawn for this banner.
constexpr std::array<std::array<std::uint8_t, kGlyphHeight>, 95> kFont = {{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // ' '
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04, 0x00},  // '!'
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // '"'
    {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A, 0x00},  // '#'
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04, 0x00},  // '$'
    {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03, 0x00},  // '%'
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D, 0x00},  // '&'
    {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // "'"
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02, 0x00},  // '('
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08, 0x00},  // ')'
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00, 0x00},  // '*'
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00, 0x00},  // '+'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x04, 0x08},  // ','
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00},  // '-'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00},  // '.'
    {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00, 0x00},  // '/'
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E, 0x00},  // '0'
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00},  // '1'
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F, 0x00},  // '2'
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E, 0x00},  // '3'
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02, 0x00},  // '4'
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E, 0x00},  // '5'
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E, 0x00},  // '6'
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08, 0x00},  // '7'
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E, 0x00},  // '8'
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C, 0x00},  // '9'
    {0x00, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00, 0x00},  // ':'
    {0x00, 0x00, 0x04, 0x00, 0x00, 0x04, 0x04, 0x08},  // ';'
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02, 0x00},  // '<'
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00, 0x00},  // '='
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08, 0x00},  // '>'
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04, 0x00},  // '?'
    {0x0E, 0x11, 0x17, 0x15, 0x17, 0x10, 0x0E, 0x00},  // '@'
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11, 0x00},  // 'A'
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E, 0x00},  // 'B'
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E, 0x00},  // 'C'
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C, 0x00},  // 'D'
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F, 0x00},  // 'E'
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10, 0x00},  // 'F'
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F, 0x00},  // 'G'
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11, 0x00},  // 'H'
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00},  // 'I'
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C, 0x00},  // 'J'
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11, 0x00},  // 'K'
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F, 0x00},  // 'L'
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11, 0x00},  // 'M'
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x00},  // 'N'
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0x00},  // 'O'
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10, 0x00},  // 'P'
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D, 0x00},  // 'Q'
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11, 0x00},  // 'R'
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E, 0x00},  // 'S'
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00},  // 'T'
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0x00},  // 'U'
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04, 0x00},  // 'V'
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A, 0x00},  // 'W'
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11, 0x00},  // 'X'
    {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04, 0x00},  // 'Y'
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F, 0x00},  // 'Z'
    {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E, 0x00},  // '['
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00, 0x00},  // '\\'
    {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E, 0x00},  // ']'
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00},  // '^'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x00},  // '_'
    {0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // '`'
    {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F, 0x00},  // 'a'
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E, 0x00},  // 'b'
    {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E, 0x00},  // 'c'
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F, 0x00},  // 'd'
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E, 0x00},  // 'e'
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08, 0x00},  // 'f'
    {0x00, 0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // 'g'
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00},  // 'h'
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E, 0x00},  // 'i'
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x02, 0x12, 0x0C},  // 'j'
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12, 0x00},  // 'k'
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00},  // 'l'
    {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11, 0x00},  // 'm'
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00},  // 'n'
    {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E, 0x00},  // 'o'
    {0x00, 0x00, 0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10},  // 'p'
    {0x00, 0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x01},  // 'q'
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10, 0x00},  // 'r'
    {0x00, 0x00, 0x0F, 0x10, 0x0E, 0x01, 0x1E, 0x00},  // 's'
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06, 0x00},  // 't'
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D, 0x00},  // 'u'
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04, 0x00},  // 'v'
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A, 0x00},  // 'w'
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x00},  // 'x'
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // 'y'
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F, 0x00},  // 'z'
    {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02, 0x00},  // '{'
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00},  // '|'
    {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08, 0x00},  // '}'
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00, 0x00},  // '~'
}};

// A character the font has, from the UTF-8 name: any other is drawn as '?', one per character.
std::string printable(std::string_view name) {
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      text += ' ';
    } else if ((byte & 0xC0) != 0x80) {
      text += '?';  // a character's first byte; the ones after it are passed over
    }
  }
  return text;
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text + ' ') {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

}  // namespace

std::vector<std::string> linesOf(std::string_view name, std::size_t columns, std::size_t most) {
  std::vector<std::string> lines;
  std::string line;
  for (std::string word : wordsOf(printable(name))) {
    while (!word.empty()) {
      if (line.size() + (line.empty() ? 0 : 1) + word.size() <= columns) {
        line += (line.empty() ? "" : " ") + word;
        word.clear();
        continue;
      }
      if (!line.empty()) {
        lines.push_back(line);
        line.clear();
      } else {  // a word longer than a line goes on the next one
        lines.push_back(word.substr(0, columns));
        word.erase(0, columns);
      }
      if (lines.size() == most) {
        return lines;
      }
    }
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  return lines;
}

namespace {

// sRGB's transfer, both ways: 16-bit samples to linear light through a table made once.
float toLinear(std::uint16_t sample) {
  static const std::vector<float> table = [] {
    std::vector<float> t(65536);
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double v = static_cast<double>(i) / 65535.0;
      t[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return table[sample];
}

float toSrgb(float linear) {
  const double v = std::clamp(static_cast<double>(linear), 0.0, 1.0);
  return static_cast<float>(v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
}

// How much of source pixel `i` (of `from`) the destination pixel `o` (of `to`) covers, along
// one axis: each destination pixel spans from/to source pixels.
struct Span {
  std::size_t first;
  std::vector<double> weights;
};
std::vector<Span> spans(std::size_t from, std::size_t to) {
  std::vector<Span> out(to);
  const double step = static_cast<double>(from) / static_cast<double>(to);
  for (std::size_t o = 0; o < to; ++o) {
    const double begin = static_cast<double>(o) * step;
    const double end = begin + step;
    const auto first = static_cast<std::size_t>(begin);
    out[o].first = first;
    for (std::size_t i = first; i < from && static_cast<double>(i) < end; ++i) {
      const double covered =
          std::min(end, static_cast<double>(i + 1)) - std::max(begin, static_cast<double>(i));
      out[o].weights.push_back(covered / step);
    }
  }
  return out;
}

// An RGB5A3 pixel: RGB555 where it is opaque, else 3 bits of alpha and RGB444.
std::uint16_t rgb5a3(const float* rgba) {
  const auto level = [](float v, int top) {
    return static_cast<std::uint16_t>(
        std::lround(std::clamp(v, 0.0F, 1.0F) * static_cast<float>(top)));
  };
  if (level(rgba[3], 7) == 7) {
    return static_cast<std::uint16_t>(0x8000 | level(rgba[0], 31) << 10 | level(rgba[1], 31) << 5 |
                                      level(rgba[2], 31));
  }
  return static_cast<std::uint16_t>(level(rgba[3], 7) << 12 | level(rgba[0], 15) << 8 |
                                    level(rgba[1], 15) << 4 | level(rgba[2], 15));
}

// A length in whole pixels, at least one.
std::size_t pixelsFor(double length) {
  return static_cast<std::size_t>(std::max(1.0, std::round(length)));
}

void drawLines(std::array<std::uint16_t, kWidth * kHeight>& pixels,
               const std::vector<std::string>& lines, std::size_t areaLeft) {
  const std::size_t height = lines.empty() ? 0 : lines.size() * kLineAdvance - 2;
  const std::size_t areaWidth = kWidth - areaLeft;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const std::string& line = lines[l];
    const std::size_t top = (kHeight - height) / 2 + l * kLineAdvance;
    const std::size_t left = areaLeft + (areaWidth - (line.size() * kAdvance - 1)) / 2;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto& glyph = kFont[static_cast<unsigned char>(line[i]) - 0x20];
      for (std::size_t y = 0; y < kGlyphHeight; ++y) {
        for (std::size_t x = 0; x < kGlyphWidth; ++x) {
          if (((glyph[y] >> (kGlyphWidth - 1 - x)) & 1) != 0) {
            pixels[(top + y) * kWidth + left + i * kAdvance + x] = kInk;
          }
        }
      }
    }
  }
}

}  // namespace

std::vector<float> scaled(const Picture& art, std::size_t width, std::size_t height) {
  const std::vector<Span> across = spans(art.width, width);
  const std::vector<Span> down = spans(art.height, height);
  // Across first, each source row in linear light, premultiplied.
  std::vector<double> rows(std::size_t{art.height} * width * 4, 0.0);
  std::vector<double> linear(std::size_t{art.width} * 4);
  for (std::size_t y = 0; y < art.height; ++y) {
    const std::uint16_t* row = &art.rgba[y * art.width * 4];
    for (std::size_t x = 0; x < art.width; ++x) {
      const double alpha = row[x * 4 + 3] / 65535.0;
      for (std::size_t k = 0; k < 3; ++k) {
        linear[x * 4 + k] = toLinear(row[x * 4 + k]) * alpha;
      }
      linear[x * 4 + 3] = alpha;
    }
    for (std::size_t o = 0; o < width; ++o) {
      for (std::size_t j = 0; j < across[o].weights.size(); ++j) {
        for (std::size_t k = 0; k < 4; ++k) {
          rows[(y * width + o) * 4 + k] +=
              linear[(across[o].first + j) * 4 + k] * across[o].weights[j];
        }
      }
    }
  }
  std::vector<float> out(width * height * 4, 0.0F);
  for (std::size_t o = 0; o < height; ++o) {
    for (std::size_t x = 0; x < width; ++x) {
      double sum[4] = {0, 0, 0, 0};
      for (std::size_t j = 0; j < down[o].weights.size(); ++j) {
        for (std::size_t k = 0; k < 4; ++k) {
          sum[k] += rows[((down[o].first + j) * width + x) * 4 + k] * down[o].weights[j];
        }
      }
      float* pixel = &out[(o * width + x) * 4];
      pixel[3] = static_cast<float>(sum[3]);
      for (std::size_t k = 0; k < 3; ++k) {
        pixel[k] = sum[3] > 0 ? toSrgb(static_cast<float>(sum[k] / sum[3])) : 0.0F;
      }
    }
  }
  return out;
}

namespace {

constexpr double kWide = 2.5;
// Beside a picture the name has at least this many columns, and its longest word: a line of
// six glyphs holds a short title's words whole, where three would break most names.
constexpr std::size_t kLeastColumns = 6;
// A picture is made narrower for the name down to half the banner's height, and no smaller:
// below that it is too small to tell; a name that still does not fit has its long word cut.
constexpr std::size_t kLeastHeight = kHeight / 2;

// The columns beside a picture from `textLeft`; a name starts two pixels from the picture.
std::size_t columnsFrom(std::size_t textLeft) {
  return textLeft + kAdvance <= kWidth ? (kWidth - textLeft + 1) / kAdvance : 0;
}

std::size_t longestWord(std::string_view name) {
  std::size_t longest = 0;
  for (const std::string& word : wordsOf(printable(name))) {
    longest = std::max(longest, word.size());
  }
  return longest;
}

}  // namespace

Layout layoutOf(std::string_view name, std::uint32_t artWidth, std::uint32_t artHeight) {
  Layout layout;
  if (artWidth == 0 || artHeight == 0) {
    layout.lines = linesOf(name, columnsFrom(0), kLines);
    return layout;
  }
  const double aspect = static_cast<double>(artWidth) / artHeight;
  if (aspect >= kWide) {
    // As large as fits, whole: the banner's own 3:1 or the picture's; no name beside it.
    layout.width = std::min(kWidth, pixelsFor(kHeight * aspect));
    layout.height = std::min(kHeight, pixelsFor(kWidth / aspect));
    layout.left = (kWidth - layout.width) / 2;
    layout.top = (kHeight - layout.height) / 2;
    layout.textLeft = kWidth;
    return layout;
  }
  // At full height where that leaves the name's words room beside it; else narrower, at less
  // than full height, so that a word is not cut. Narrower rather than over the whole banner: a
  // picture under 2.5:1 is a box, a screen or a title card, which need not show the name as a
  // logo does, and at 96 x 32 a 47 x 20 picture beside the name reads better than no name.
  const std::size_t columns = std::min(kColumns, std::max(kLeastColumns, longestWord(name)));
  const std::size_t room = columns * kAdvance + 1;  // the gap of two, less the last glyph's space
  const std::size_t widest = kWidth > room ? kWidth - room : 0;
  layout.width = pixelsFor(kHeight * aspect);
  layout.height = kHeight;
  if (layout.width > widest) {
    layout.width = std::max(widest, pixelsFor(kLeastHeight * aspect));
    layout.height = std::min(kHeight, pixelsFor(static_cast<double>(layout.width) / aspect));
  }
  layout.top = (kHeight - layout.height) / 2;
  layout.textLeft = layout.width + 2;
  if (const std::size_t beside = columnsFrom(layout.textLeft); beside > 0) {
    layout.lines = linesOf(name, beside, kHeight / kLineAdvance);
  }
  return layout;
}

namespace {

using Pixels = std::array<std::uint16_t, kWidth * kHeight>;

// The name's lines from `textLeft` on; then tile by tile, left to right and top to bottom,
// each tile's rows in turn.
std::vector<unsigned char> finished(Pixels& pixels, const Layout& layout) {
  drawLines(pixels, layout.lines, layout.textLeft);
  std::vector<unsigned char> bytes;
  bytes.reserve(kPictureSize);
  for (std::size_t ty = 0; ty < kHeight; ty += kTile) {
    for (std::size_t tx = 0; tx < kWidth; tx += kTile) {
      for (std::size_t y = ty; y < ty + kTile; ++y) {
        for (std::size_t x = tx; x < tx + kTile; ++x) {
          const std::uint16_t pixel = pixels[y * kWidth + x];
          bytes.push_back(static_cast<unsigned char>(pixel >> 8));
          bytes.push_back(static_cast<unsigned char>(pixel));
        }
      }
    }
  }
  return bytes;
}

}  // namespace

std::vector<unsigned char> picture(std::string_view name) {
  Pixels pixels{};
  pixels.fill(kField);
  return finished(pixels, layoutOf(name, 0, 0));
}

std::vector<unsigned char> picture(std::string_view name, const Picture& art) {
  Pixels pixels{};
  pixels.fill(kField);
  const Layout layout = layoutOf(name, art.width, art.height);
  if (layout.width != 0) {
    const std::vector<float> fitted = scaled(art, layout.width, layout.height);
    for (std::size_t y = 0; y < layout.height; ++y) {
      for (std::size_t x = 0; x < layout.width; ++x) {
        pixels[(layout.top + y) * kWidth + layout.left + x] =
            rgb5a3(&fitted[(y * layout.width + x) * 4]);
      }
    }
  }
  return finished(pixels, layout);
}

}  // namespace kovrel::banner
