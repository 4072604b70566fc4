// The PNG reader against Debian's libpng, a test-only reference: pictures libpng writes, of
// every kind, and the tests' own, must decode to the same pixels by both.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/png_fixtures.h"
#include "image/pngreader.h"
#include "rom/archive/zlibcodec.h"
#include "tests/image/png_libpng.h"

namespace kovrel {
namespace {

// A picture libpng writes from random samples, under the filter libpng picks for each row.
std::vector<unsigned char> writtenByLibpng(const testing::PngShape& shape, std::mt19937& random) {
  std::vector<unsigned char> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {  // NOLINT(cert-err52-cpp): libpng reports only by longjmp
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size) {
        auto* bytes = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + size);
      },
      nullptr);
  png_set_IHDR(png, info, shape.width, shape.height, static_cast<int>(shape.depth),
               static_cast<int>(shape.colourType),
               shape.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, PNG_ALL_FILTERS);
  if (shape.colourType == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> palette(std::size_t{1} << shape.depth);
    for (png_color& entry : palette) {
      entry = {static_cast<png_byte>(random()), static_cast<png_byte>(random()),
               static_cast<png_byte>(random())};
    }
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  std::vector<png_byte> alphas = {0, 77, 255};
  png_color_16 key{};
  key.gray = key.red = 1;
  key.green = 0;
  key.blue = 1;
  if (shape.transparency) {
    png_set_tRNS(png, info, alphas.data(), shape.colourType == PNG_COLOR_TYPE_PALETTE ? 2 : 0,
                 &key);
  }
  png_write_info(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<std::vector<png_byte>> rows(shape.height, std::vector<png_byte>(rowBytes));
  std::vector<png_bytep> pointers;
  for (auto& row : rows) {
    for (auto& b : row) {
      // Runs of a few values, so that the key and the low entries come up often.
      b = static_cast<png_byte>(random() % 4 == 0 ? random() : random() % 3);
    }
    pointers.push_back(row.data());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(PngAgainstLibpng, TheSamePixelsForEveryKind) {
  std::mt19937 random(1995);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same pictures each run
  for (const testing::PngShape& base : testing::everyKind()) {
    for (const bool ours : {false, true}) {
      testing::PngShape shape = base;
      shape.width = ours ? shape.width : 37;
      shape.height = ours ? shape.height : 19;
      SCOPED_TRACE(std::string(ours ? "the tests' " : "libpng's ") + "type " +
                   std::to_string(shape.colourType) + " depth " + std::to_string(shape.depth) +
                   (shape.interlaced ? " interlaced" : "") + (shape.transparency ? " tRNS" : ""));
      std::vector<std::uint16_t> unused;
      const std::vector<unsigned char> file =
          ours ? testing::makePng(shape, unused) : writtenByLibpng(shape, random);
      ASSERT_FALSE(file.empty());
      Picture reference;
      ASSERT_TRUE(testing::decodeWithLibpng(file, reference));
      ZlibCodec codec;
      PngReader reader(codec);
      Picture picture;
      ASSERT_EQ(reader.read(file, picture), PngReader::Problem::none);
      EXPECT_EQ(picture.width, reference.width);
      EXPECT_EQ(picture.height, reference.height);
      EXPECT_TRUE(picture.rgba == reference.rgba);
    }
  }
}

// Pictures libpng refuses only after their rows are made, by longjmp out of reading them: each
// refused, and (under the sanitizers) with nothing left allocated.
TEST(PngAgainstLibpng, RefusedLateWithNothingLeft) {
  std::vector<std::uint16_t> unused;
  const std::vector<unsigned char> good = testing::makePng({}, unused);
  // Where each chunk starts: IHDR, tEXt, the two IDATs, IEND.
  std::vector<std::size_t> starts;
  for (std::size_t at = 8; at + 12 <= good.size();) {
    starts.push_back(at);
    at += 12 + (std::size_t{good[at]} << 24 | std::size_t{good[at + 1]} << 16 |
                std::size_t{good[at + 2]} << 8 | good[at + 3]);
  }
  ASSERT_EQ(starts.size(), 5U);
  const auto upTo = [&good](std::size_t end) {
    return std::vector<unsigned char>(good.begin(),
                                      good.begin() + static_cast<std::ptrdiff_t>(end));
  };
  std::vector<unsigned char> badName = upTo(starts[4]);
  testing::appendChunk(badName, "\xFF\xFF\xFF\xFF", {});
  badName.insert(badName.end(), good.begin() + static_cast<std::ptrdiff_t>(starts[4]), good.end());
  std::vector<unsigned char> halfTheData = upTo(starts[3]);
  halfTheData.insert(halfTheData.end(), good.begin() + static_cast<std::ptrdiff_t>(starts[4]),
                     good.end());
  const struct {
    const char* what;
    std::vector<unsigned char> file;
  } cases[] = {
      {"a chunk named by no letters after the image data", badName},
      {"half the image data", halfTheData},
      {"the file ending in the image data", upTo(starts[3] + 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Picture picture;
    EXPECT_FALSE(testing::decodeWithLibpng(c.file, picture));
  }
}

}  // namespace
}  // namespace kovrel
