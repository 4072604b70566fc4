#include "image/banner.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kovrel {
namespace {

constexpr std::uint16_t kField = 0x9114;
constexpr std::uint16_t kInk = 0xFFFF;
constexpr std::uint16_t kRed = 0xFC00;  // opaque RGB555

// The pixel at (x, y) of a picture in the console's tiles.
std::uint16_t pixelAt(const std::vector<unsigned char>& bytes, std::size_t x, std::size_t y) {
  const std::size_t tile = (y / 4) * (banner::kWidth / 4) + x / 4;
  const std::size_t at = (tile * 16 + (y % 4) * 4 + x % 4) * 2;
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// The picture's rows, '#' for the name's ink, '.' for the field and 'o' for anything else.
std::vector<std::string> rowsOf(const std::vector<unsigned char>& bytes) {
  std::vector<std::string> rows(banner::kHeight, std::string(banner::kWidth, 'o'));
  for (std::size_t y = 0; y < banner::kHeight; ++y) {
    for (std::size_t x = 0; x < banner::kWidth; ++x) {
      const std::uint16_t pixel = pixelAt(bytes, x, y);
      rows[y][x] = pixel == kInk ? '#' : pixel == kField ? '.' : 'o';
    }
  }
  return rows;
}

// `height` rows of `rows` from (x, y), `width` wide.
std::vector<std::string> cut(const std::vector<std::string>& rows, std::size_t x, std::size_t y,
                             std::size_t width, std::size_t height) {
  std::vector<std::string> part;
  for (std::size_t r = y; r < y + height; ++r) {
    part.push_back(rows[r].substr(x, width));
  }
  return part;
}

Picture filled(std::uint32_t width, std::uint32_t height, std::array<std::uint16_t, 4> rgba) {
  Picture p{width, height, {}};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    p.rgba.insert(p.rgba.end(), rgba.begin(), rgba.end());
  }
  return p;
}

struct Drawn {
  std::vector<std::string> lines;
  bool small;
};
bool operator==(const Drawn& a, const Drawn& b) {
  return a.lines == b.lines && a.small == b.small;
}
std::ostream& operator<<(std::ostream& out, const Drawn& d) {
  out << (d.small ? "small" : "full");
  for (const std::string& line : d.lines) {
    out << " [" << line << "]";
  }
  return out;
}

// The name alone: two lines at full size, broken after whole words, a lone punctuation mark
// kept with the word before it; else the small face's four lines; else a word cut at a line's
// end; else cut short with an ellipsis. Each character as the region's fields hold it.
TEST(Banner, NameAloneIsDrawnWholeInTheFaceThatHoldsIt) {
  struct Case {
    const char* name;
    Region region;
    Drawn drawn;
  };
  const Case cases[] = {
      {"SONIC", Region::usa, {{"SONIC"}, false}},
      {"", Region::usa, {{}, false}},
      {"  KOVREL   TEST  ", Region::usa, {{"KOVREL TEST"}, false}},
      {"TAB\tNAME", Region::usa, {{"TAB NAME"}, false}},
      {"KOVREL TEST CARTRIDGE", Region::usa, {{"KOVREL TEST", "CARTRIDGE"}, false}},
      {"FIFTEEN LETTERS", Region::usa, {{"FIFTEEN LETTERS"}, false}},  // exactly a line
      {"SUPERCALIFRAGILISTIC", Region::usa, {{"SUPERCALIFRAGILISTIC"}, true}},
      {"The Revenge of Shinobi Extraordinary Edition",
       Region::usa,
       {{"The Revenge of Shinobi", "Extraordinary Edition"}, true}},
      {"Tom & Jerry - Frantic Antics", Region::usa, {{"Tom & Jerry -", "Frantic Antics"}, false}},
      {"- Frantic & - Antics", Region::usa, {{"- Frantic & -", "Antics"}, false}},
      {"Pokémon Señor Çafé", Region::europe, {{"Pokémon Señor", "Çafé"}, false}},
      // Japan's Shift JIS holds no Latin-1 letter, and Latin-1 no kana nor kanji.
      {"Pokémon Señor Çafé", Region::japan, {{"Pok\uFFFDmon Se\uFFFDor", "\uFFFDaf\uFFFD"}, false}},
      {"Gäme ✓ (日本)", Region::usa, {{"Gäme \uFFFD (\uFFFD\uFFFD)"}, false}},
      // Kana break between any two, but a small one and the long vowel mark stay with the one
      // before; there is no small face for them, so a long kana name is cut short at full size.
      {"ソニック・ザ・ヘッジホッグ", Region::japan, {{"ソニック・ザ・ヘッジ", "ホッグ"}, false}},
      // Half-width katakana, which Shift JIS holds too, as their full-width forms, voiced by
      // the marks after them; a kanji, or 「, as a box.
      {"ｿﾆｯｸｻﾞ ﾍﾟｰｼﾞ「日」", Region::japan, {{"ソニックザ ページ\uFFFD\uFFFD\uFFFD"}, false}},
      {"ソニック", Region::usa, {{"\uFFFD\uFFFD\uFFFD\uFFFD"}, false}},
      {"ドラゴンクエスト 伝説", Region::japan, {{"ドラゴンクエスト \uFFFD\uFFFD"}, false}},
      {"アイウエオカキクケコサシスセソタチツテトナニヌネノ",
       Region::japan,
       {{"アイウエオカキクケコサ", "シスセソタチツテトナ…"}, false}},
      {"A Tale Of Names That Run On And On Past Every Line The Small Face Has To Give Them And "
       "More",
       Region::usa,
       {{"A Tale Of Names That", "Run On And On Past", "Every Line The Small",
         "Face Has To Give Them…"},
        true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const banner::Layout layout = banner::layoutOf(c.name, c.region, 0, 0);
    EXPECT_EQ((Drawn{layout.lines, layout.small}), c.drawn);
    EXPECT_EQ(layout.width, 0U);
    EXPECT_EQ(layout.textLeft, 2U);
  }
}

// The picture is the console's texture: tiles of 4 x 4, two bytes a pixel; the name in one
// colour on the field's.
TEST(Banner, PictureIsTheNameOnTheField) {
  const std::vector<unsigned char> blank = banner::picture("", Region::usa);
  ASSERT_EQ(blank.size(), banner::kPictureSize);
  EXPECT_EQ(std::set<unsigned char>(blank.begin(), blank.end()),
            (std::set<unsigned char>{0x91, 0x14}));
  // The I's bar, three wide at its top and bottom, one wide between, centred in the room
  // between the margins.
  const std::vector<std::string> rows = rowsOf(banner::picture("I", Region::usa));
  EXPECT_EQ(cut(rows, 45, 11, 5, 10),
            (std::vector<std::string>{".....", ".###.", "..#..", "..#..", "..#..", "..#..", "..#..",
                                      ".###.", ".....", "....."}));
}

// Every character of Latin-1 gets a glyph of its own, at full size and in the small face,
// never the box of a character without one nor '?'; all but the spaces and the soft hyphen
// leave ink, and no two letters look alike at full size.
TEST(Banner, EveryLatin1CharacterHasAGlyph) {
  const auto glyphOf = [](const std::string& name, std::size_t x, std::size_t width) {
    const std::vector<std::string> rows = rowsOf(banner::picture(name, Region::europe));
    return cut(rows, x, 0, width, banner::kHeight);
  };
  // One glyph alone stands at 45 (full) or 46 (small, the 23rd of a line of 23 in 4 lines).
  const std::string filler =
      "MMMMMMMMMMMMMMMMMMMMMMM MMMMMMMMMMMMMMMMMMMMMMM MMMMMMMMMMMMMMMMMMMMMMM ";
  const auto full = [&](const std::string& c) { return glyphOf(c, 45, 5); };
  const auto small = [&](const std::string& c) {
    return cut(rowsOf(banner::picture(filler + "MMMMMMMMMMM" + c + "MMMMMMMMMMM", Region::usa)), 46,
               23, 3, 6);
  };
  const auto box = full("\xE2\x9C\x93");  // U+2713, which Latin-1 lacks
  const auto question = full("?");
  const auto smallBox = small("\xE2\x9C\x93");
  ASSERT_EQ(small("H"), (std::vector<std::string>{"#.#", "#.#", "###", "#.#", "#.#", "..."}));
  std::set<std::vector<std::string>> letters;
  for (unsigned c = 0xA0; c <= 0xFF; ++c) {
    const std::string name{static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    SCOPED_TRACE(c);
    const auto drawn = full(name);
    EXPECT_NE(drawn, box);
    EXPECT_NE(drawn, question);
    EXPECT_NE(small(name), smallBox);
    const bool blank = std::all_of(drawn.begin(), drawn.end(), [](const std::string& row) {
      return row.find('#') == std::string::npos;
    });
    EXPECT_EQ(blank, c == 0xA0 || c == 0xAD ? c == 0xA0 : false);
    if (c >= 0xC0 && c != 0xD7 && c != 0xF7) {
      EXPECT_TRUE(letters.insert(drawn).second) << "drawn as another letter";
    }
  }
  // Two of them, pixel by pixel: an accented capital is five rows high under its accent.
  EXPECT_EQ(cut(full("É"), 0, 12, 5, 8),
            (std::vector<std::string>{"...#.", "..#..", "#####", "#....", "####.", "#....", "#####",
                                      "....."}));
  EXPECT_EQ(cut(full("ç"), 0, 12, 5, 8),
            (std::vector<std::string>{".....", ".....", ".###.", "#....", "#....", "#...#", ".###.",
                                      "..#.."}));
}

// A kana name on a Japan disc in the kana's 7 x 8 cells, a character they lack (a kanji) as a
// hollow box; on a USA disc, whose Latin-1 holds no kana, every one of them a box, 11 pixels
// from (92 - 11) / 2 + 2 = 42.
TEST(Banner, KanaAreDrawnOnJapanDiscs) {
  const std::vector<std::string> japan = rowsOf(banner::picture("ソニ日", Region::japan));
  // 8 + 8 + 6 pixels less the last space: 21, from (92 - 21) / 2 + 2 = 37, rows 12 to 19;
  // the box is as tall as a capital, from the cell's top.
  EXPECT_EQ(cut(japan, 37, 12, 21, 8),
            (std::vector<std::string>{"................#####", "#.....#..#####..#...#",
                                      ".#....#.........#...#", ".....#..........#...#",
                                      "....#...........#...#", "...#............#...#",
                                      ".##.....#######.#####", "....................."}));
  const std::vector<std::string> usa = rowsOf(banner::picture("ソニ", Region::usa));
  EXPECT_EQ(cut(usa, 42, 12, 11, 7),
            (std::vector<std::string>{"#####.#####", "#...#.#...#", "#...#.#...#", "#...#.#...#",
                                      "#...#.#...#", "#...#.#...#", "#####.#####"}));
}

// A name cut short ends in the drawn ellipsis, three dots on the baseline, after the last
// token that leaves room for it.
TEST(Banner, NameCutShortEndsInAnEllipsis) {
  const char* name = "アイウエオカキクケコサシスセソタチツテトナニヌネノ";
  const std::vector<std::string> rows = rowsOf(banner::picture(name, Region::japan));
  // The second line, ten kana and the ellipsis: 80 + 5 pixels from (92 - 85) / 2 + 2 = 5,
  // rows 17 to 24; the ellipsis at 85 to 89, its dots on row 23.
  EXPECT_EQ(cut(rows, 85, 17, 9, 8),
            (std::vector<std::string>{".........", ".........", ".........", ".........",
                                      ".........", ".........", "#.#.#....", "........."}));
  EXPECT_EQ(rows[23].substr(90), "......");
}

// No ink within two pixels of an edge or of the picture, whatever the name and the picture.
TEST(Banner, TextKeepsItsMargins) {
  const char* names[] = {
      "FIFTEEN LETTERS",
      "The Revenge of Shinobi Extraordinary Edition",
      "SUPERCALIFRAGILISTICEXPIALIDOCIOUS AND MORE WORDS THAN ANY BANNER COULD HOLD",
      "WWWWWWWWWWWWWWW MMMMMMMMMMMMMMM WWWWWWWWWWWWWWW",
      "gjpqy gjpqy gjpqy gjpqy gjpqy gjpqy gjpqy gjpqy",
      "ÀÉÎÕÜ ÀÉÎÕÜ ÀÉÎÕÜ ÀÉÎÕÜ ÀÉÎÕÜ ÀÉÎÕÜ ÀÉÎÕÜ ÀÉÎÕÜ",
      "ソニックザヘッジホッグソニックザヘッジホッグソニックザヘッジホッグ",
  };
  const std::array<std::uint32_t, 2> sizes[] = {{0, 0}, {3, 4}, {4, 3}, {3, 2}, {12, 5}};
  for (const char* name : names) {
    for (const auto& [w, h] : sizes) {
      SCOPED_TRACE(std::string(name) + " beside " + std::to_string(w) + "x" + std::to_string(h));
      const Region region = std::string(name).rfind("ソ", 0) == 0 ? Region::japan : Region::usa;
      const std::vector<unsigned char> bytes =
          w == 0 ? banner::picture(name, region)
                 : banner::picture(name, filled(w * 100, h * 100, {65535, 0, 0, 65535}), region);
      const banner::Layout layout = banner::layoutOf(name, region, w * 100, h * 100);
      std::size_t ink = 0;
      for (std::size_t y = 0; y < banner::kHeight; ++y) {
        for (std::size_t x = 0; x < banner::kWidth; ++x) {
          if (pixelAt(bytes, x, y) != kInk) {
            continue;
          }
          ++ink;
          EXPECT_TRUE(y >= 2 && y < banner::kHeight - 2 && x < banner::kWidth - 2 &&
                      x >= layout.width + 2)
              << x << ", " << y;
        }
      }
      EXPECT_GT(ink, 100U);
    }
  }
}

// Laid over the banner's own field in linear light before it is stored: no pixel is left
// clear or half clear for a consumer to show over black, and a clear pixel is the field.
TEST(Banner, PictureIsLaidOverTheField) {
  // Yellow at half alpha, (255, 204, 0) and the field's (33, 66, 165) each in linear light,
  // half and half: (23, 19, 15) of 31, where over black it would be a dark (23, 18, 0).
  const std::vector<unsigned char> half =
      banner::picture("HALF", filled(300, 400, {65535, 52428, 0, 32768}), Region::usa);
  const std::vector<unsigned char> clear =
      banner::picture("CLEAR", filled(300, 400, {65535, 0, 0, 0}), Region::usa);
  for (std::size_t y = 0; y < banner::kHeight; ++y) {
    for (std::size_t x = 0; x < 24; ++x) {
      EXPECT_EQ(pixelAt(half, x, y), 0x8000 | 23 << 10 | 19 << 5 | 15);
      EXPECT_EQ(pixelAt(clear, x, y), kField);
    }
  }
  for (std::size_t at = 0; at < banner::kPictureSize; at += 2) {
    EXPECT_NE(half[at] & 0x80, 0) << "every pixel opaque";
  }
  // A wide logo on a clear background, as collections give them: the field's blue all round
  // the logo, inside the picture and out.
  Picture logo = filled(400, 100, {0, 0, 0, 0});
  for (std::size_t y = 25; y < 75; ++y) {
    for (std::size_t x = 100; x < 300; ++x) {
      logo.rgba[(y * 400 + x) * 4] = 65535;
      logo.rgba[(y * 400 + x) * 4 + 3] = 65535;
    }
  }
  const std::vector<unsigned char> wide = banner::picture("IGNORED", logo, Region::usa);
  for (std::size_t y = 0; y < banner::kHeight; ++y) {
    for (std::size_t x = 0; x < banner::kWidth; ++x) {
      // 4:1 at 96 x 24 from row 4: the logo's red at 24 to 71 across and 10 to 21 down.
      const bool red = x >= 24 && x < 72 && y >= 10 && y < 22;
      EXPECT_EQ(pixelAt(wide, x, y), red ? kRed : kField) << x << ", " << y;
    }
  }
}

// Box art: a tall picture at the left at full height with the name beside it, a wide one over
// the whole banner, never stretched.
TEST(Banner, ArtStandsBesideTheNameOrFillsTheBanner) {
  const Picture box = filled(300, 400, {65535, 0, 0, 65535});  // 3:4, as a box's front
  const std::vector<unsigned char> tall = banner::picture("SONIC THE HEDGEHOG", box, Region::usa);
  ASSERT_EQ(tall.size(), banner::kPictureSize);
  for (std::size_t y = 0; y < banner::kHeight; ++y) {
    EXPECT_EQ(pixelAt(tall, 0, y), kRed);
    EXPECT_EQ(pixelAt(tall, 23, y), kRed);  // 32 * 3 / 4 = 24 columns
    EXPECT_NE(pixelAt(tall, 24, y), kRed);
  }
  std::size_t ink = 0;
  for (std::size_t y = 0; y < banner::kHeight; ++y) {
    for (std::size_t x = 26; x < banner::kWidth; ++x) {
      ink += pixelAt(tall, x, y) == kInk ? 1U : 0U;
    }
  }
  EXPECT_GT(ink, 50U) << "the name is drawn beside the picture";

  // 4:1 fits 96 x 24, centred, the field above and below.
  const std::vector<unsigned char> wide =
      banner::picture("IGNORED", filled(400, 100, {0, 0, 65535, 65535}), Region::usa);
  EXPECT_EQ(pixelAt(wide, 50, 3), kField);
  EXPECT_EQ(pixelAt(wide, 50, 4), 0x801F);
  EXPECT_EQ(pixelAt(wide, 0, 27), 0x801F);
  EXPECT_EQ(pixelAt(wide, 95, 28), kField);
}

// Beside a picture the name keeps its words whole, in up to three lines at full size: where
// the room at full height is narrower than its longest word, the picture is made narrower
// (never below half the banner's height), centred down the banner; a box front and a 4:3
// screen stay at full height. A name that needs more lines is drawn in the small face, in up
// to four.
TEST(Banner, NameBesideThePictureIsNeverCutInsideAWord) {
  struct Case {
    const char* what;
    std::uint32_t width;
    std::uint32_t height;
    const char* name;
    std::size_t pictureWidth;
    std::size_t pictureHeight;
    Drawn drawn;
  };
  const Case cases[] = {
      {"a box front", 300, 400, "Sonic The Hedgehog", 24, 32, {{"Sonic The", "Hedgehog"}, false}},
      {"a 4:3 screen",
       320,
       240,
       "Sonic The Hedgehog",
       43,
       32,
       {{"Sonic", "The", "Hedgehog"}, false}},
      {"3:2, a column short",
       300,
       200,
       "Sonic The Hedgehog",
       45,
       30,
       {{"Sonic", "The", "Hedgehog"}, false}},
      {"2.4:1, room for three columns",
       240,
       100,
       "Sonic The Hedgehog",
       45,
       19,
       {{"Sonic", "The", "Hedgehog"}, false}},
      {"short words keep six glyphs",
       240,
       100,
       "A B C D E F G H",
       57,
       24,
       {{"A B C", "D E F", "G H"}, false}},
      {"no smaller than half height",
       240,
       100,
       "Supercalifragilistic",
       38,
       16,
       {{"Supercali", "fragilist", "ic"}, false}},
      {"more words than three lines",
       300,
       400,
       "A World Of Games That Go On And On",
       24,
       32,
       {{"A World Of Games", "That Go On And On"}, true}},
      {"a long name by a box",
       300,
       400,
       "The Revenge of Shinobi Extraordinary Edition",
       24,
       32,
       {{"The Revenge of", "Shinobi", "Extraordinary", "Edition"}, true}},
      {"no line starts with a lone mark",
       300,
       400,
       "Tom & Jerry - Frantic Antics",
       24,
       32,
       {{"Tom & Jerry -", "Frantic Antics"}, true}},
      {"kana beside a box", 300, 400, "ソニック", 24, 32, {{"ソニック"}, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const banner::Layout layout = banner::layoutOf(c.name, Region::japan, c.width, c.height);
    EXPECT_EQ(layout.left, 0U);
    EXPECT_EQ(layout.width, c.pictureWidth);
    EXPECT_EQ(layout.height, c.pictureHeight);
    EXPECT_EQ(layout.top, (banner::kHeight - c.pictureHeight) / 2);
    EXPECT_EQ(layout.textLeft, c.pictureWidth + 2);
    EXPECT_EQ((Drawn{layout.lines, layout.small}), c.drawn);
  }
  // The picture is drawn where the layout puts it: 2.4:1 at 45 x 19, rows 6 to 24.
  const std::vector<unsigned char> drawn =
      banner::picture("Sonic The Hedgehog", filled(240, 100, {65535, 0, 0, 65535}), Region::usa);
  EXPECT_NE(pixelAt(drawn, 20, 5), kRed);
  EXPECT_EQ(pixelAt(drawn, 20, 6), kRed);
  EXPECT_EQ(pixelAt(drawn, 44, 24), kRed);
  EXPECT_NE(pixelAt(drawn, 45, 24), kRed);
  EXPECT_NE(pixelAt(drawn, 20, 25), kRed);
  // "The Revenge of Shinobi Extraordinary Edition" whole in the small face by a box: its last
  // line, "Edition" (27 pixels), centred in the 68 from 26, rows 23 to 28.
  const std::vector<std::string> rows =
      rowsOf(banner::picture("The Revenge of Shinobi Extraordinary Edition",
                             filled(300, 400, {65535, 0, 0, 65535}), Region::usa));
  EXPECT_EQ(
      cut(rows, 46, 23, 27, 6),
      (std::vector<std::string>{"###...#..#...#...#.........", "#....##.....###......#..##.",
                                "##..#.#..#...#...#..#.#.#.#", "#...#.#..#...#...#..#.#.#.#",
                                "###..##..#....#..#...#..#.#", "..........................."}));
}

// Averaged in linear light: black and white make a grey of half the light, which sRGB writes
// brighter than half its scale; with alpha premultiplied a clear pixel gives no colour.
TEST(Banner, ScaledByAreaInLinearLight) {
  Picture two{2, 1, {0, 0, 0, 65535, 65535, 65535, 65535, 65535}};
  const std::vector<float> grey = banner::scaled(two, 1, 1);
  EXPECT_NEAR(grey[0], 0.7354F, 0.001F);
  EXPECT_NEAR(grey[3], 1.0F, 1e-6F);
  Picture clear{2, 1, {65535, 0, 0, 0, 0, 65535, 0, 65535}};
  const std::vector<float> green = banner::scaled(clear, 1, 1);
  EXPECT_NEAR(green[0], 0.0F, 1e-6F);  // the clear red adds nothing
  EXPECT_NEAR(green[1], 1.0F, 1e-5F);
  EXPECT_NEAR(green[3], 0.5F, 1e-6F);
  // Three pixels onto two: each covers one and a half.
  Picture three{3, 1, {0, 0, 0, 65535, 65535, 65535, 65535, 65535, 0, 0, 0, 65535}};
  const std::vector<float> halves = banner::scaled(three, 2, 1);
  EXPECT_NEAR(halves[0], halves[4], 1e-6F);
  EXPECT_NEAR(halves[0], 0.6132F, 0.001F);  // a third of the light
}

}  // namespace
}  // namespace kovrel
