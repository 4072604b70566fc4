// The PNG reader on any bytes, against Debian's libpng: where both decode a picture, every
// pixel must be the same; and the reader must never read or write out of bounds, whatever it
// is given. Seeded with the tests' own PNGs of every kind (fuzz_png -seeds DIR writes them).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/png_fixtures.h"
#include "image/png_libpng.h"
#include "image/pngreader.h"
#include "rom/archive/zlibcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> file(data, data + size);
  kovrel::ZlibCodec codec;
  kovrel::PngReader reader(codec);
  kovrel::Picture ours;
  if (reader.read(file, ours) != kovrel::PngReader::Problem::none) {
    return 0;
  }
  if (ours.rgba.size() != std::size_t{ours.width} * ours.height * 4) {
    std::abort();
  }
  kovrel::Picture reference;
  if (kovrel::testing::decodeWithLibpng(file, reference) &&
      (reference.width != ours.width || reference.height != ours.height ||
       reference.rgba != ours.rgba)) {
    std::abort();
  }
  return 0;
}

// `-seeds DIR` writes the seeds, one PNG of each kind, and ends the run.
// cppcheck-suppress constParameter ; libFuzzer's own signature
extern "C" int LLVMFuzzerInitialize(int* argc,  // NOLINT(readability-non-const-parameter)
                                    char*** argv) {
  for (int i = 1; i + 1 < *argc; ++i) {
    if (std::strcmp((*argv)[i], "-seeds") == 0) {
      int n = 0;
      for (const kovrel::testing::PngShape& shape : kovrel::testing::everyKind()) {
        std::vector<std::uint16_t> unused;
        const std::vector<unsigned char> png = kovrel::testing::makePng(shape, unused);
        const std::string path = std::string((*argv)[i + 1]) + "/kind-" + std::to_string(n++);
        if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
          (void)std::fwrite(png.data(), 1, png.size(), out);
          (void)std::fclose(out);
        }
      }
      std::exit(0);
    }
  }
  return 0;
}
