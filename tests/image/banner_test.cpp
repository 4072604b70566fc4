#include "image/banner.h"

#include <gtest/gtest.h>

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
      {"Gäme ✓ (日本)", {"G?me ? (?" "?)"}},  // one ? a character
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

}  // namespace
}  // namespace kovrel
