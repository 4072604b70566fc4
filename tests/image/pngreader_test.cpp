// The PNG reader on pictures of every kind, made by the tests' own writer, and on what is no
// PNG or a damaged one.
#include "image/pngreader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/png_fixtures.h"
#include "rom/archive/zlibcodec.h"

namespace kovrel {
namespace {

using testing::makePng;
using testing::PngShape;

// A new codec and reader for each file, so nothing one picture leaves behind can sway the next.
PngReader::Problem readPng(const std::vector<unsigned char>& file, Picture& picture) {
  ZlibCodec codec;
  PngReader reader(codec);
  return reader.read(file, picture);
}

TEST(PngReader, EveryColourTypeDepthAndInterlacing) {
  for (const PngShape& shape : testing::everyKind()) {
    SCOPED_TRACE("type " + std::to_string(shape.colourType) + " depth " +
                 std::to_string(shape.depth) + (shape.interlaced ? " interlaced" : "") +
                 (shape.transparency ? " tRNS" : ""));
    std::vector<std::uint16_t> expected;
    // makePng returns the file and fills expected with the samples it should decode to, so the
    // check needs no second decoder.
    const std::vector<unsigned char> png = makePng(shape, expected);
    Picture picture;
    ASSERT_EQ(readPng(png, picture), PngReader::Problem::none);
    EXPECT_EQ(picture.width, shape.width);
    EXPECT_EQ(picture.height, shape.height);
    EXPECT_EQ(picture.rgba, expected);
  }
}

// Each refused with what it is, before any pixel is made.
TEST(PngReader, RefusesWhatIsNoPngOrIsDamaged) {
  using Problem = PngReader::Problem;
  std::vector<std::uint16_t> unused;
  const std::vector<unsigned char> good = makePng({}, unused);
  const auto changed = [&good](std::size_t at, unsigned char value) {
    std::vector<unsigned char> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // A header that says 10,000 x 10,000, with its CRC right.
  std::vector<unsigned char> huge(good.begin(), good.begin() + 8);
  // The 13 bytes of IHDR: width, height, then 8-bit RGBA without interlacing. The file ends right
  // after this chunk, so tooLarge has to come from the header alone, before the absent image data
  // could be reported as cut.
  std::vector<unsigned char> header;
  testing::appendBe(header, 10000);
  testing::appendBe(header, 10000);
  header.insert(header.end(), {8, 6, 0, 0, 0});
  testing::appendChunk(huge, "IHDR", header);
  // 33 is the 8-byte signature plus IHDR's 12 + 13. ABCD begins with a capital, which in PNG marks
  // a chunk that a decoder may not skip.
  std::vector<unsigned char> critical(good.begin(), good.begin() + 33);  // signature and IHDR
  testing::appendChunk(critical, "ABCD", {1, 2, 3});
  std::vector<unsigned char> noData(good.begin(), good.begin() + 33);
  testing::appendChunk(noData, "IEND", {});
  // The chunks are there but hold no byte of a zlib stream, so finding an IDAT is not enough to
  // accept the file.
  std::vector<unsigned char> emptyData(good.begin(), good.begin() + 33);
  testing::appendChunk(emptyData, "IDAT", {});
  testing::appendChunk(emptyData, "IDAT", {});
  testing::appendChunk(emptyData, "IEND", {});
  const std::vector<unsigned char> jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
  // IHDR's CRC starts at 8 + 4 + 4 + 13 = 29. Twenty from the end is four bytes before the last
  // IDAT's CRC, since that CRC takes 4 bytes and IEND 12: a change there must fail the CRC, and a
  // cut there leaves the chunk short. A cut of 12 drops just IEND, so the image data is whole and
  // the file is refused all the same.
  const struct {
    const char* what;
    std::vector<unsigned char> file;
    Problem problem;
  } cases[] = {
      {"a JPEG named .png", jfif, Problem::jpeg},
      {"a WebP",
       {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8'},
       Problem::webp},
      {"a GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0}, Problem::gif},
      {"a text", {'h', 'e', 'l', 'l', 'o'}, Problem::notPng},
      {"nothing", {}, Problem::notPng},
      {"the header's CRC wrong", changed(29, static_cast<unsigned char>(good[29] ^ 1)),
       Problem::badCrc},
      {"a byte of the image data changed",
       changed(good.size() - 20, static_cast<unsigned char>(good[good.size() - 20] ^ 0x40)),
       Problem::badCrc},
      {"cut inside a chunk", {good.begin(), good.end() - 20}, Problem::cut},
      {"cut before IEND", {good.begin(), good.end() - 12}, Problem::cut},
      {"10,000 x 10,000", huge, Problem::tooLarge},
      {"an unknown critical chunk", critical, Problem::unsupported},
      {"no image data", noData, Problem::damaged},
      {"image data of empty chunks only", emptyData, Problem::damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Picture picture;
    EXPECT_EQ(readPng(c.file, picture), c.problem);
    // The picture starts empty, so this shows that a refused file left no pixels in it.
    EXPECT_TRUE(picture.rgba.empty());
  }
}

// A chunk added before the first of `type`, the rest of the file as it was.
std::vector<unsigned char> withChunkBefore(const std::vector<unsigned char>& png,
                                           const std::string& type, const std::string& added,
                                           const std::vector<unsigned char>& data) {
  // Steps from chunk to chunk after the signature. Length, type and CRC take 12 bytes, so IHDR at
  // 8 with 13 bytes of data leads to 33. The lengths are believed, so png must be well formed; if
  // type is not in it, the chunk lands at the very end, after IEND.
  std::size_t at = 8;
  while (at + 8 <= png.size() &&
         std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                     png.begin() + static_cast<std::ptrdiff_t>(at + 8)) != type) {
    at += 12 + (std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                std::size_t{png[at + 2]} << 8 | png[at + 3]);
  }
  std::vector<unsigned char> out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
  testing::appendChunk(out, added, data);
  out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at), png.end());
  return out;
}

// A palette's tRNS that is empty, or comes before the palette, is passed over as libpng passes
// it: the one after it still gives the alphas, and alone it leaves the picture opaque.
TEST(PngReader, PassesOverAPalettesEmptyOrEarlyTransparency) {
  PngShape clear;
  clear.colourType = 3;
  clear.transparency = true;
  PngShape opaque = clear;
  opaque.transparency = false;
  std::vector<std::uint16_t> alphas;
  std::vector<std::uint16_t> noAlphas;
  const std::vector<unsigned char> withAlphas = makePng(clear, alphas);
  const std::vector<unsigned char> without = makePng(opaque, noAlphas);
  // Used by mistake, {9} would make the first palette entry nearly clear where noAlphas is opaque.
  // {255, 255, 255} must neither stand in for the later alphas nor get them refused as a second
  // tRNS. The empty one alone goes before IDAT, and so after the palette, which leaves its
  // emptiness as the one thing tested.
  const struct {
    const char* what;
    std::vector<unsigned char> file;
    const std::vector<std::uint16_t>& pixels;
  } cases[] = {
      {"an empty one before the alphas", withChunkBefore(withAlphas, "tRNS", "tRNS", {}), alphas},
      {"one before the palette, then the alphas",
       withChunkBefore(withAlphas, "PLTE", "tRNS", {255, 255, 255}), alphas},
      {"an empty one alone", withChunkBefore(without, "IDAT", "tRNS", {}), noAlphas},
      {"one before the palette alone", withChunkBefore(without, "PLTE", "tRNS", {9}), noAlphas},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Picture picture;
    ASSERT_EQ(readPng(c.file, picture), PngReader::Problem::none);
    EXPECT_EQ(picture.rgba, c.pixels);
  }
}

}  // namespace
}  // namespace kovrel
