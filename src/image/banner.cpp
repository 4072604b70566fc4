#include "image/banner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "image/bannerfont.h"

namespace kovrel::banner {

namespace {

constexpr std::uint16_t kField = 0x9114;  // opaque RGB555: a dark blue
constexpr std::uint16_t kInk = 0xFFFF;    // opaque white
constexpr std::size_t kTile = 4;
// Text stays this far from every edge and from the picture.
constexpr std::size_t kMargin = 2;

constexpr char32_t kPlaceholder = 0xFFFD;
constexpr char32_t kEllipsis = 0x2026;
constexpr char32_t kJoiner = 0xA0;  // a space no line breaks at: drawn as one

// The two faces: the full one, 5 x 8 (the last row for descenders, 7 x 8 for the kana), and
// the small one, 3 x 6, for a name the full one can not hold.
struct Face {
  bool small;
  std::size_t height;
  std::size_t lineAdvance;
  std::size_t lines;  // beside a picture; the name alone has fewer at full size
};
constexpr Face kFull{false, 8, 10, 3};
constexpr Face kSmall{true, 6, 7, 4};
constexpr std::size_t kLinesAlone = 2;

bool isKana(char32_t c) {
  return (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FC);
}

// Whether the region's text fields hold `c`, as the disc writes them: Latin-1 outside Japan,
// the kana and ASCII in Japan's Shift JIS.
bool held(char32_t c, Region region) {
  if (c >= 0x20 && c < 0x7F) {
    return true;
  }
  return region == Region::japan ? isKana(c) : c >= 0xA0 && c <= 0xFF;
}

struct Glyph {
  std::array<std::uint8_t, 8> rows;  // from the top, the leftmost pixel the highest bit
  std::size_t width;
};

// Glyph `index` of a table of `width` x `height` glyphs, bit after bit.
Glyph unpacked(const std::uint8_t* table, std::size_t index, std::size_t width,
               std::size_t height) {
  Glyph glyph{{}, width};
  std::size_t bit = index * width * height;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x, ++bit) {
      glyph.rows[y] =
          static_cast<std::uint8_t>(glyph.rows[y] << 1 | (table[bit / 8] >> (7 - bit % 8) & 1));
    }
  }
  return glyph;
}

Glyph glyphOf(char32_t c, bool small) {
  const std::size_t latin = c >= 0x20 && c < 0x7F    ? c - 0x20
                            : c >= 0xA0 && c <= 0xFF ? c - 0x41
                                                     : 0;
  if (c == kEllipsis) {
    return small ? Glyph{{0, 0, 0, 0, 0x15, 0, 0, 0}, 5} : Glyph{{0, 0, 0, 0, 0, 0, 0x15, 0}, 5};
  }
  if (small) {
    return latin != 0 || c == ' ' ? unpacked(font::kSmall.data(), latin, 3, 6)
                                  : Glyph{{7, 5, 5, 5, 7, 0, 0, 0}, 3};
  }
  if (latin != 0 || c == ' ') {
    return unpacked(font::kFull.data(), latin, 5, 8);
  }
  if (isKana(c)) {
    return unpacked(font::kKana.data(), c <= 0x3096 ? c - 0x3041 : c - 0x30A1 + 0x56, 7, 7);
  }
  return {{0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F, 0}, 5};  // a hollow box
}

bool smallHas(char32_t c) {
  return !isKana(c);
}

using Chars = std::vector<char32_t>;

// The width of text[begin, end) in `face`, a pixel between glyphs.
std::size_t widthOf(const Chars& text, std::size_t begin, std::size_t end, const Face& face) {
  std::size_t width = 0;
  for (std::size_t i = begin; i < end; ++i) {
    width += glyphOf(text[i], face.small).width + 1;
  }
  return width == 0 ? 0 : width - 1;
}

bool among(const char16_t* set, char32_t c) {
  for (; *set != 0; ++set) {
    if (*set == c) {
      return true;
    }
  }
  return false;
}

// A half-width katakana, which Shift JIS holds in one byte, as its full-width form; the voicing
// marks after one are taken into it where the voiced kana exists.
char32_t fullWidth(char32_t c) {
  static constexpr char16_t kForms[] =
      u"。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘ"
      u"ホマミムメモヤユヨラリルレロワン゛゜";
  return kForms[c - 0xFF61];
}

bool voiced(Chars& text, char32_t mark) {
  if (text.empty()) {
    return false;
  }
  char32_t& last = text.back();
  if (mark == U'゛' && among(u"カキクケコサシスセソタチツテトハヒフヘホ", last)) {
    last += 1;
  } else if (mark == U'゛' && last == U'ウ') {
    last = U'ヴ';
  } else if (mark == U'゜' && among(u"ハヒフヘホ", last)) {
    last += 2;
  } else {
    return false;
  }
  return true;
}

bool isLetter(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xAA ||
         c == 0xB5 || c == 0xBA || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7) ||
         isKana(c) || c == kPlaceholder;
}

// The name as it is drawn: what the region's fields can not hold a placeholder, any control
// character a space; its words one space apart, and a word of punctuation alone ("-", "&")
// joined to the word before it (to the one after where it comes first), so that no line
// starts with it.
Chars drawnText(std::string_view name, Region region) {
  Chars text;
  for (std::size_t at = 0; at < name.size();) {
    char32_t c = nextCharacter(name, at);
    if (region == Region::japan && c >= 0xFF61 && c <= 0xFF9F) {
      c = fullWidth(c);
      if ((c == U'゛' || c == U'゜') && voiced(text, c)) {
        continue;
      }
    }
    if (c < 0x20 || c == 0x7F || (c == 0x3000 && region == Region::japan)) {
      c = ' ';
    } else if (!held(c, region)) {
      c = kPlaceholder;
    }
    text.push_back(c);
  }
  Chars words;
  bool onlyLone = true;  // the words so far are punctuation alone: the next joins them
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t end = i;
    bool lone = true;
    for (; end < text.size() && text[end] != ' '; ++end) {
      lone = lone && !isLetter(text[end]);
    }
    if (!words.empty()) {
      words.push_back(lone || onlyLone ? kJoiner : U' ');
    }
    onlyLone = onlyLone && lone;
    for (; i < end; ++i) {
      words.push_back(text[i]);
    }
  }
  return words;
}

// Where a line may break: at a space, or between two kana (or glyphless characters, as kanji
// are), but not before a small kana, the long vowel mark or the middle dot, which belong to the
// one before. The pieces between are tokens: the end of the one from `begin`.
std::size_t tokenEnd(const Chars& text, std::size_t begin) {
  const auto wide = [](char32_t c) { return isKana(c) || c == kPlaceholder; };
  std::size_t i = begin + 1;
  while (i < text.size() && text[i] != ' ' &&
         !(wide(text[i - 1]) && wide(text[i]) &&
           !among(u"ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶ・ー", text[i]))) {
    ++i;
  }
  return i;
}

std::size_t nextToken(const Chars& text, std::size_t end) {
  return end < text.size() && text[end] == ' ' ? end + 1 : end;
}

struct Range {
  std::size_t begin;
  std::size_t end;
};

// A name's lines, each a range of its text: at most four, and whether they hold all of it.
struct Lines {
  std::array<Range, 4> at{};
  std::size_t count = 0;
  bool whole = true;
};

// The tokens in at most `most` lines of at most `width` pixels, greedily; a token longer than
// a line is cut at the line's end where `cut`, else the lines do not hold the name.
Lines broken(const Chars& text, const Face& face, std::size_t width, bool cut, std::size_t most) {
  Lines lines;
  const auto push = [&](Range line) {
    if (lines.count == most) {
      lines.whole = false;
      return false;
    }
    lines.at[lines.count++] = line;
    return true;
  };
  std::optional<Range> line;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = tokenEnd(text, begin);
    if (line && widthOf(text, line->begin, end, face) <= width) {
      line->end = end;
    } else {
      if (line && !push(*line)) {
        return lines;
      }
      std::size_t from = begin;
      while (widthOf(text, from, end, face) > width) {
        std::size_t to = from + 1;
        while (widthOf(text, from, to + 1, face) <= width) {
          ++to;
        }
        if (!cut || !push({from, to})) {
          lines.whole = false;
          return lines;
        }
        for (from = to; from < end && text[from] == kJoiner; ++from) {
        }
      }
      line = Range{from, end};
    }
    begin = nextToken(text, end);
  }
  if (line && line->begin < line->end) {
    push(*line);
  }
  return lines;
}

// The line to its last token that leaves room for an ellipsis after it, or as many characters.
Range shortenedLine(const Chars& text, Range line, const Face& face, std::size_t width) {
  const std::size_t room = width - glyphOf(kEllipsis, face.small).width - 1;
  while (line.end > line.begin && widthOf(text, line.begin, line.end, face) > room) {
    std::size_t end = line.end - 1;
    for (std::size_t t = nextToken(text, tokenEnd(text, line.begin)); t < line.end;
         t = nextToken(text, tokenEnd(text, t))) {
      end = t;
    }
    for (line.end = end;
         line.end > line.begin && (text[line.end - 1] == ' ' || text[line.end - 1] == kJoiner);
         --line.end) {
    }
  }
  return line;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c == kJoiner) {
    c = ' ';
  }
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// sRGB's transfer, both ways: 16-bit samples to linear light through a table made once.
double linearOf(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

float toLinear(std::uint16_t sample) {
  static const std::vector<float> table = [] {
    std::vector<float> t(65536);
    for (std::size_t i = 0; i < t.size(); ++i) {
      t[i] = static_cast<float>(linearOf(static_cast<double>(i) / 65535.0));
    }
    return t;
  }();
  return table[sample];
}

float toSrgb(float linear) {
  // Averaging and dividing by alpha can round to slightly above 1; the clamp keeps the result
  // within 0 to 1.
  const double v = std::clamp(static_cast<double>(linear), 0.0, 1.0);
  return static_cast<float>(v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
}

// How much of source pixel `i` (of `from`) the destination pixel `o` (of `to`) covers, along
// one axis: each destination pixel spans from/to source pixels.
struct Span {
  // weights[j] belongs to source pixel first + j.
  std::size_t first;
  // Shares of the destination pixel's span, adding up to 1 but for rounding, so averaging keeps
  // the brightness.
  std::vector<double> weights;
};
// From 5 to 2 pixels the step is 2.5: pixel 0 spans 0 to 2.5 and gets weights 0.4, 0.4, 0.2 from
// source pixel 0 on; pixel 1 spans 2.5 to 5 and gets 0.2, 0.4, 0.4 from source pixel 2 on. When
// enlarging, a span inside one source pixel gets a single weight of 1, so that pixel is repeated.
std::vector<Span> spans(std::size_t from, std::size_t to) {
  std::vector<Span> out(to);
  const double step = static_cast<double>(from) / static_cast<double>(to);
  for (std::size_t o = 0; o < to; ++o) {
    const double begin = static_cast<double>(o) * step;
    const double end = begin + step;
    const auto first = static_cast<std::size_t>(begin);
    out[o].first = first;
    // `end` may round to just past the source's edge, so `i < from` is needed to keep the last
    // span inside it.
    for (std::size_t i = first; i < from && static_cast<double>(i) < end; ++i) {
      const double covered =
          std::min(end, static_cast<double>(i + 1)) - std::max(begin, static_cast<double>(i));
      out[o].weights.push_back(covered / step);
    }
  }
  return out;
}

// An opaque RGB555 pixel of sRGB values from 0 to 1, as RGB5A3 writes one.
std::uint16_t opaque(const double* rgb) {
  const auto level = [](double v) {
    return static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 31));
  };
  return static_cast<std::uint16_t>(0x8000 | level(rgb[0]) << 10 | level(rgb[1]) << 5 |
                                    level(rgb[2]));
}

// A length in whole pixels, at least one.
std::size_t pixelsFor(double length) {
  // Very long, thin art would otherwise round to nothing: at 300:1 the height is 96 / 300 = 0.32,
  // which becomes 1.
  return static_cast<std::size_t>(std::max(1.0, std::round(length)));
}

}  // namespace

// Works in two passes, since area weights separate by axis: each source row is shrunk or widened
// into `rows`, then those rows are combined downwards. `art.rgba` must hold four 16-bit samples
// for each pixel.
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
        // Weighting colour by alpha keeps the hidden colour of transparent pixels out of the
        // average. Opaque white and fully transparent red in equal parts sum to 0.5 in each
        // channel and 0.5 alpha, which divides back to white at half alpha.
        linear[x * 4 + k] = toLinear(row[x * 4 + k]) * alpha;
      }
      // Alpha is a coverage and not a light level, so it skips the sRGB curve.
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
        // Undoes the premultiplication before encoding; a fully transparent pixel has no colour to
        // recover and gets black, which avoids dividing by zero.
        pixel[k] = sum[3] > 0 ? toSrgb(static_cast<float>(sum[k] / sum[3])) : 0.0F;
      }
    }
  }
  return out;
}

namespace {

constexpr double kWide = 2.5;
// Beside a picture the name has at least the room of six glyphs, and its longest word: a line
// of six holds a short title's words whole, where three would break most names.
constexpr std::size_t kLeastGlyphs = 6;
// A picture is made narrower for the name down to half the banner's height, and no smaller:
// below that it is too small to tell; a name that still does not fit has its long word cut.
constexpr std::size_t kLeastHeight = kHeight / 2;
// The room for text across the banner, less its margins.
constexpr std::size_t kTextWidth = kWidth - 2 * kMargin;

// The picture's size beside the name in `face`, and the lines, whole if they hold the name
// (its words cut only where `cut`); where `cut`, the last ends in an ellipsis if they do not.
struct Placed {
  std::size_t width = 0;
  std::size_t height = 0;
  Lines lines;
};

Placed placed(const Chars& text, const Face& face, double aspect, bool cut, bool alone) {
  Placed p;
  std::size_t room = kTextWidth;
  if (!alone) {
    // At full height where that leaves the name's words room beside it; else narrower, at
    // less than full height, so that a word is not cut. Narrower rather than over the whole
    // banner: a picture under 2.5:1 is a box, a screen or a title card, which need not show
    // the name as a logo does, and at 96 x 32 a 45 x 19 picture beside the name reads better
    // than no name.
    std::size_t longest = kLeastGlyphs * (glyphOf('M', face.small).width + 1) - 1;
    for (std::size_t t = 0; t < text.size(); t = nextToken(text, tokenEnd(text, t))) {
      longest = std::max(longest, widthOf(text, t, tokenEnd(text, t), face));
    }
    const std::size_t widest = kTextWidth - std::min(kTextWidth, longest);
    p.width = pixelsFor(kHeight * aspect);
    p.height = kHeight;
    if (p.width > widest) {
      p.width = std::max(widest, pixelsFor(kLeastHeight * aspect));
      p.height = std::min(kHeight, pixelsFor(static_cast<double>(p.width) / aspect));
    }
    room = kTextWidth - p.width;
  }
  p.lines = broken(text, face, room, cut, alone && !face.small ? kLinesAlone : face.lines);
  if (cut && !p.lines.whole) {
    Range& last = p.lines.at[p.lines.count - 1];
    last = shortenedLine(text, last, face, room);
  }
  return p;
}

}  // namespace

Layout layoutOf(std::string_view name, Region region, std::uint32_t artWidth,
                std::uint32_t artHeight) {
  Layout layout;
  const bool alone = artWidth == 0 || artHeight == 0;
  const double aspect = alone ? 0.0 : static_cast<double>(artWidth) / artHeight;
  if (aspect >= kWide) {
    // As large as fits, whole: the banner's own 3:1 or the picture's; no name beside it.
    layout.width = std::min(kWidth, pixelsFor(kHeight * aspect));
    layout.height = std::min(kHeight, pixelsFor(kWidth / aspect));
    layout.left = (kWidth - layout.width) / 2;
    layout.top = (kHeight - layout.height) / 2;
    layout.textLeft = kWidth;
    return layout;
  }
  const Chars text = drawnText(name, region);
  const bool smallHolds = std::all_of(text.begin(), text.end(), smallHas);
  // Whole words at full size, else in the small face; then a long word cut at a line's end,
  // at full size where that holds the name; else cut short in the small face, which holds
  // more, or at full size for the kana, which the small face has no glyphs for.
  Placed chosen;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const bool small = attempt % 2 == 1;
    const bool cut = attempt >= 2;
    if (small && !smallHolds) {
      continue;
    }
    chosen = placed(text, small ? kSmall : kFull, aspect, cut, alone);
    layout.small = small;
    if (chosen.lines.whole || (cut && (small || !smallHolds))) {
      break;
    }
  }
  layout.width = chosen.width;
  layout.height = chosen.height;
  layout.top = alone ? 0 : (kHeight - layout.height) / 2;
  layout.textLeft = alone ? kMargin : layout.width + kMargin;
  for (std::size_t l = 0; l < chosen.lines.count; ++l) {
    std::string utf8;
    for (std::size_t i = chosen.lines.at[l].begin; i < chosen.lines.at[l].end; ++i) {
      appendUtf8(utf8, text[i]);
    }
    if (!chosen.lines.whole && l + 1 == chosen.lines.count) {
      appendUtf8(utf8, kEllipsis);
    }
    layout.lines.push_back(utf8);
  }
  return layout;
}

namespace {

using Pixels = std::array<std::uint16_t, kWidth * kHeight>;

void drawLines(Pixels& pixels, const Layout& layout) {
  const Face& face = layout.small ? kSmall : kFull;
  const std::size_t count = layout.lines.size();
  const std::size_t height =
      count == 0 ? 0 : count * face.lineAdvance - (face.lineAdvance - face.height);
  const std::size_t room = kWidth - kMargin - layout.textLeft;
  for (std::size_t l = 0; l < count; ++l) {
    Chars line;
    for (std::size_t at = 0; at < layout.lines[l].size();) {
      line.push_back(nextCharacter(layout.lines[l], at));
    }
    const std::size_t top = (kHeight - height) / 2 + l * face.lineAdvance;
    std::size_t left = layout.textLeft + (room - widthOf(line, 0, line.size(), face)) / 2;
    for (const char32_t c : line) {
      const Glyph glyph = glyphOf(c, face.small);
      for (std::size_t y = 0; y < face.height; ++y) {
        for (std::size_t x = 0; x < glyph.width; ++x) {
          if (((glyph.rows[y] >> (glyph.width - 1 - x)) & 1) != 0) {
            pixels[(top + y) * kWidth + left + x] = kInk;
          }
        }
      }
      left += glyph.width + 1;
    }
  }
}

// The name's lines; then tile by tile, left to right and top to bottom, each tile's rows in
// turn.
std::vector<unsigned char> finished(Pixels& pixels, const Layout& layout) {
  drawLines(pixels, layout);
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

std::vector<unsigned char> picture(std::string_view name, Region region) {
  Pixels pixels{};
  pixels.fill(kField);
  return finished(pixels, layoutOf(name, region, 0, 0));
}

std::vector<unsigned char> picture(std::string_view name, const Picture& art, Region region) {
  Pixels pixels{};
  pixels.fill(kField);
  const Layout layout = layoutOf(name, region, art.width, art.height);
  if (layout.width != 0) {
    // Laid over the field in linear light, as it is scaled: every consumer shows the banner
    // opaque, and one that draws it over black would darken what is not.
    double field[3];
    for (std::size_t k = 0; k < 3; ++k) {
      field[k] = linearOf(static_cast<double>(kField >> (10 - 5 * k) & 31) / 31);
    }
    const std::vector<float> fitted = scaled(art, layout.width, layout.height);
    for (std::size_t y = 0; y < layout.height; ++y) {
      for (std::size_t x = 0; x < layout.width; ++x) {
        const float* pixel = &fitted[(y * layout.width + x) * 4];
        const double alpha = pixel[3];
        double rgb[3];
        for (std::size_t k = 0; k < 3; ++k) {
          rgb[k] = toSrgb(static_cast<float>(linearOf(pixel[k]) * alpha + field[k] * (1 - alpha)));
        }
        pixels[(layout.top + y) * kWidth + layout.left + x] = opaque(rgb);
      }
    }
  }
  return finished(pixels, layout);
}

}  // namespace kovrel::banner
