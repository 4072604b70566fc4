#include "image/banner.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kovrel {
namespace {

TEST(Banner, NameIsBrokenAfterWholeWordsIntoTwoLines) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"SONIC", {"SONIC"}},
      {"", {}},
      {"  KOVREL   TEST  ", {"KOVREL TEST"}},
      {"KOVREL TEST CARTRIDGE", {"KOVREL TEST", "CARTRIDGE"}},
      {"FIFTEEN LETTERS", {"FIFTEEN LETTERS"}},  // exactly a line
      {"SUPERCALIFRAGILISTIC", {"SUPERCALIFRAGIL", "ISTIC"}},
      {"A WORLD OF GAMES THAT GO ON AND ON", {"A WORLD OF", "GAMES THAT GO"}},
      {"Gäme ✓ (日本)",
       {"G?me ? (?"
        "?)"}},  // one ? a character
      {"TAB\tNAME", {"TAB NAME"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(banner::linesOf(c.name), c.lines);
  }
}

// The picture is the console's texture: tiles of 4 x 4, two bytes a pixel; the name in one
// colour on the field's.
TEST(Banner, PictureIsTheNameOnTheField) {
  const std::vector<unsigned char> blank = banner::picture("");
  ASSERT_EQ(blank.size(), banner::kPictureSize);
  EXPECT_EQ(std::set<unsigned char>(blank.begin(), blank.end()),
            (std::set<unsigned char>{0x91, 0x14}));
  const std::vector<unsigned char> named = banner::picture("I");
  std::set<std::size_t> white;
  for (std::size_t at = 0; at < named.size(); at += 2) {
    if (named[at] == 0xFF && named[at + 1] == 0xFF) {
      const std::size_t tile = at / 32;
      const std::size_t x = tile % 24 * 4 + at / 2 % 4;
      const std::size_t y = tile / 24 * 4 + at / 8 % 4;
      white.insert(y * banner::kWidth + x);
    }
  }
  // The I's bar, three wide at its top and bottom, one wide between, centred.
  EXPECT_EQ(white.size(), 3U + 5U + 3U);
  EXPECT_TRUE(white.count(12 * banner::kWidth + 48));
  EXPECT_TRUE(white.count(18 * banner::kWidth + 47));
}

// The pixel at (x, y) of a picture in the console's tiles.
std::uint16_t pixelAt(const std::vector<unsigned char>& bytes, std::size_t x, std::size_t y) {
  const std::size_t tile = (y / 4) * (banner::kWidth / 4) + x / 4;
  const std::size_t at = (tile * 16 + (y % 4) * 4 + x % 4) * 2;
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

Picture filled(std::uint32_t width, std::uint32_t height, std::array<std::uint16_t, 4> rgba) {
  Picture p{width, height, {}};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    p.rgba.insert(p.rgba.end(), rgba.begin(), rgba.end());
  }
  return p;
}

// Box art: a tall picture at the left at full height with the name beside it, a wide one over
// the whole banner, never stretched, its transparency kept.
TEST(Banner, ArtStandsBesideTheNameOrFillsTheBanner) {
  constexpr std::uint16_t kField = 0x9114;
  constexpr std::uint16_t kRed = 0xFC00;                       // opaque RGB555
  const Picture box = filled(300, 400, {65535, 0, 0, 65535});  // 3:4, as a box's front
  const std::vector<unsigned char> tall = banner::picture("SONIC THE HEDGEHOG", box);
  ASSERT_EQ(tall.size(), banner::kPictureSize);
  for (std::size_t y = 0; y < banner::kHeight; ++y) {
    EXPECT_EQ(pixelAt(tall, 0, y), kRed);
    EXPECT_EQ(pixelAt(tall, 23, y), kRed);  // 32 * 3 / 4 = 24 columns
    EXPECT_NE(pixelAt(tall, 24, y), kRed);
  }
  std::size_t ink = 0;
  for (std::size_t y = 0; y < banner::kHeight; ++y) {
    for (std::size_t x = 26; x < banner::kWidth; ++x) {
      ink += pixelAt(tall, x, y) == 0xFFFF ? 1U : 0U;
    }
  }
  EXPECT_GT(ink, 50U) << "the name is drawn beside the picture";
  EXPECT_EQ(banner::linesOf("SONIC THE HEDGEHOG", 11, 3),
            (std::vector<std::string>{"SONIC THE", "HEDGEHOG"}));

  // 4:1 fits 96 x 24, centred, the field above and below; half-clear pixels stay half clear.
  const Picture logo = filled(400, 100, {0, 0, 65535, 32768});
  const std::vector<unsigned char> wide = banner::picture("IGNORED", logo);
  EXPECT_EQ(pixelAt(wide, 50, 3), kField);
  EXPECT_EQ(pixelAt(wide, 50, 4), 0x400F);  // alpha 4 of 7, blue
  EXPECT_EQ(pixelAt(wide, 0, 27), 0x400F);
  EXPECT_EQ(pixelAt(wide, 95, 28), kField);
}

// Beside a picture the name keeps its words whole, in up to three lines: where the room at full
// height is narrower than its longest word, the picture is made narrower (never below half the
// banner's height), centred down the banner; a box front and a 4:3 screen stay at full height.
TEST(Banner, NameBesideThePictureIsNeverCutInsideAWord) {
  struct Case {
    const char* what;
    std::uint32_t width;
    std::uint32_t height;
    const char* name;
    std::size_t pictureWidth;
    std::size_t pictureHeight;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a box front", 300, 400, "Sonic The Hedgehog", 24, 32, {"Sonic The", "Hedgehog"}},
      {"a 4:3 screen", 320, 240, "Sonic The Hedgehog", 43, 32, {"Sonic", "The", "Hedgehog"}},
      {"3:2, a column short", 300, 200, "Sonic The Hedgehog", 47, 31, {"Sonic", "The", "Hedgehog"}},
      {"2.4:1, room for three columns",
       240,
       100,
       "Sonic The Hedgehog",
       47,
       20,
       {"Sonic", "The", "Hedgehog"}},
      {"short words keep six columns",
       240,
       100,
       "A B C D E F G H",
       59,
       25,
       {"A B C", "D E F", "G H"}},
      {"no smaller than half height",
       240,
       100,
       "Supercalifragilistic",
       38,
       16,
       {"Supercali", "fragilist", "ic"}},
      {"more words than three lines",
       300,
       400,
       "A World Of Games That Go On And On",
       24,
       32,
       {"A World Of", "Games That", "Go On And"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const banner::Layout layout = banner::layoutOf(c.name, c.width, c.height);
    EXPECT_EQ(layout.left, 0U);
    EXPECT_EQ(layout.width, c.pictureWidth);
    EXPECT_EQ(layout.height, c.pictureHeight);
    EXPECT_EQ(layout.top, (banner::kHeight - c.pictureHeight) / 2);
    EXPECT_EQ(layout.textLeft, c.pictureWidth + 2);
    EXPECT_EQ(layout.lines, c.lines);
  }
  // The picture is drawn where the layout puts it: 2.4:1 at 47 x 20, rows 6 to 25.
  constexpr std::uint16_t kRed = 0xFC00;
  const std::vector<unsigned char> drawn =
      banner::picture("Sonic The Hedgehog", filled(240, 100, {65535, 0, 0, 65535}));
  EXPECT_NE(pixelAt(drawn, 20, 5), kRed);
  EXPECT_EQ(pixelAt(drawn, 20, 6), kRed);
  EXPECT_EQ(pixelAt(drawn, 46, 25), kRed);
  EXPECT_NE(pixelAt(drawn, 47, 25), kRed);
  EXPECT_NE(pixelAt(drawn, 20, 26), kRed);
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
