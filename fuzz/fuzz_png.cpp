// The PNG reader on any bytes, against Debian's libpng: where both decode a picture, every
// pixel must be the same; and the reader must never read or write out of bounds, whatever it
// is given. Seeded with the tests' own PNGs of every kind, and with pictures damaged in the
// ways that reach libpng's late refusals (fuzz_png -seeds DIR writes them); the CRCs are mostly
// set right after each change.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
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

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

// A changed byte almost always breaks its chunk's CRC, and the reader stops there: so after
// most changes every CRC is made right again, and the change reaches the chunk's reading.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  if (seed % 8 == 0) {
    return size;  // some wrong CRCs still tried as they come
  }
  for (std::size_t at = 8; at + 12 <= size;) {
    const std::size_t length = std::size_t{data[at]} << 24 | std::size_t{data[at + 1]} << 16 |
                               std::size_t{data[at + 2]} << 8 | data[at + 3];
    if (length > size - at - 12) {
      break;
    }
    const auto crc =
        static_cast<std::uint32_t>(::crc32(0, data + at + 4, static_cast<uInt>(length + 4)));
    for (unsigned i = 0; i < 4; ++i) {
      data[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    }
    at += length + 12;
  }
  return size;
}

namespace {

using Bytes = std::vector<unsigned char>;

struct Chunk {
  std::string type;
  Bytes data;
};

// The tests' PNGs are whole, so this needs no checks of its own.
std::vector<Chunk> chunksOf(const Bytes& png) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                               std::size_t{png[at + 2]} << 8 | png[at + 3];
    const auto* type = reinterpret_cast<const char*>(png.data() + at + 4);
    const auto begin = png.begin() + static_cast<std::ptrdiff_t>(at + 8);
    chunks.push_back(
        {std::string(type, 4), Bytes(begin, begin + static_cast<std::ptrdiff_t>(length))});
    at += length + 12;
  }
  return chunks;
}

Bytes pngOf(const std::vector<Chunk>& chunks) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Chunk& chunk : chunks) {
    kovrel::testing::appendChunk(png, chunk.type, chunk.data);
  }
  return png;
}

std::size_t firstOf(const std::vector<Chunk>& chunks, const std::string& type) {
  std::size_t i = 0;
  while (i < chunks.size() && chunks[i].type != type) {
    ++i;
  }
  return i;
}

// Moves the first chunk of `type` to just before the first of `before` ("" for the end).
void move(std::vector<Chunk>& chunks, const std::string& type, const std::string& before) {
  const std::size_t from = firstOf(chunks, type);
  if (from == chunks.size()) {
    return;
  }
  const Chunk chunk = chunks[from];
  chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(from));
  chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(firstOf(chunks, before)), chunk);
}

void insertBefore(std::vector<Chunk>& chunks, const std::string& before, Chunk chunk) {
  chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(firstOf(chunks, before)),
                std::move(chunk));
}

// Each picture damaged in each way; the CRCs are right unless the damage is a CRC.
std::vector<Bytes> damaged(const Bytes& whole) {
  using Damage = void (*)(std::vector<Chunk>&);
  static const Damage damages[] = {
      // Chunks out of place.
      [](std::vector<Chunk>& c) { move(c, "IDAT", "IHDR"); },
      [](std::vector<Chunk>& c) {  // all of the image data first
        (void)std::stable_partition(c.begin(), c.end(),
                                    [](const Chunk& chunk) { return chunk.type == "IDAT"; });
      },
      [](std::vector<Chunk>& c) { move(c, "PLTE", "IEND"); },  // after the image data
      [](std::vector<Chunk>& c) {                              // between the two IDATs
        const std::size_t at = firstOf(c, "PLTE");
        if (at < c.size()) {
          const Chunk plte = c[at];
          c.erase(c.begin() + static_cast<std::ptrdiff_t>(at));
          c.insert(c.begin() + static_cast<std::ptrdiff_t>(firstOf(c, "IDAT") + 1), plte);
        }
      },
      [](std::vector<Chunk>& c) { move(c, "tRNS", "PLTE"); },
      [](std::vector<Chunk>& c) { move(c, "tRNS", "IEND"); },
      [](std::vector<Chunk>& c) { move(c, "IHDR", "IEND"); },
      [](std::vector<Chunk>& c) { insertBefore(c, "IEND", c[firstOf(c, "IDAT")]); },
      [](std::vector<Chunk>& c) { c.push_back(c[firstOf(c, "IDAT")]); },  // after IEND
      // Empty ancillary chunks, among the header's and after the image data.
      [](std::vector<Chunk>& c) {
        insertBefore(c, "IDAT", {"tRNS", {}});
      },
      [](std::vector<Chunk>& c) {
        insertBefore(c, "PLTE", {"tRNS", {}});
      },
      [](std::vector<Chunk>& c) {
        insertBefore(c, "IDAT", {"gAMA", {}});
        insertBefore(c, "IEND", {"gAMA", {}});
      },
      [](std::vector<Chunk>& c) {
        insertBefore(c, "IDAT", {"sRGB", {}});
      },
      [](std::vector<Chunk>& c) {
        insertBefore(c, "IDAT", {"iCCP", {}});
        insertBefore(c, "IEND", {"iCCP", {}});
      },
      [](std::vector<Chunk>& c) {
        insertBefore(c, "IDAT", {"pHYs", {}});
        insertBefore(c, "IEND", {"pHYs", {}});
      },
      [](std::vector<Chunk>& c) {
        insertBefore(c, "IDAT", {"tEXt", {}});
        insertBefore(c, "IEND", {"tEXt", {}});
      },
      [](std::vector<Chunk>& c) {
        for (const char* type : {"bKGD", "cHRM", "sBIT", "hIST", "zTXt", "iTXt", "tIME", "sPLT"}) {
          insertBefore(c, "IDAT", {type, {}});
        }
      },
      // The same chunks whole, for the fuzzer to break in its own ways.
      [](std::vector<Chunk>& c) {
        insertBefore(c, "IDAT", {"gAMA", {0, 0, 0xB1, 0x8F}});
        insertBefore(c, "IDAT", {"sRGB", {0}});
        insertBefore(c, "IDAT", {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}});
        insertBefore(c, "IEND", {"tIME", {0x07, 0xEB, 1, 4, 2, 0, 0}});
      },
      // The image data cut: its last chunk half as long, or the file ending in it.
      [](std::vector<Chunk>& c) {
        Bytes& data = c[firstOf(c, "IEND") - 1].data;
        data.resize(data.size() / 2);
      },
      [](std::vector<Chunk>& c) {
        c.erase(c.begin() + static_cast<std::ptrdiff_t>(firstOf(c, "IEND")) - 1);
      },
      [](std::vector<Chunk>& c) {
        c.erase(c.begin() + static_cast<std::ptrdiff_t>(firstOf(c, "IEND")));
      },
  };
  std::vector<Bytes> pictures;
  for (const Damage damage : damages) {
    std::vector<Chunk> chunks = chunksOf(whole);
    damage(chunks);
    pictures.push_back(pngOf(chunks));
  }
  // The file ends partway into the image data.
  pictures.push_back({whole.begin(), whole.end() - 12 - 12 - 3});
  // A wrong CRC on an ancillary chunk, the tEXt that follows the header.
  Bytes badCrc = whole;
  badCrc[8 + 25 + 8 + 10] ^= 0x01;
  pictures.push_back(badCrc);
  return pictures;
}

void write(const std::string& path, const Bytes& bytes) {
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    (void)std::fwrite(bytes.data(), 1, bytes.size(), out);
    (void)std::fclose(out);
  }
}

}  // namespace

// `-seeds DIR` writes the seeds, one PNG of each kind and damaged ones, and ends the run.
// cppcheck-suppress constParameter ; libFuzzer's own signature
extern "C" int LLVMFuzzerInitialize(int* argc,  // NOLINT(readability-non-const-parameter)
                                    char*** argv) {
  for (int i = 1; i + 1 < *argc; ++i) {
    if (std::strcmp((*argv)[i], "-seeds") == 0) {
      const std::string folder = (*argv)[i + 1];
      int n = 0;
      for (const kovrel::testing::PngShape& shape : kovrel::testing::everyKind()) {
        std::vector<std::uint16_t> unused;
        const Bytes png = kovrel::testing::makePng(shape, unused);
        write(folder + "/kind-" + std::to_string(n), png);
        // Damaged: a palette with its alphas, a colour key, grey at 16 bits interlaced, RGBA.
        const bool damage = (shape.colourType == 3 && shape.depth == 8 && shape.transparency) ||
                            (shape.colourType == 2 && shape.depth == 8 && shape.transparency) ||
                            (shape.colourType == 0 && shape.depth == 16 && shape.interlaced) ||
                            (shape.colourType == 6 && shape.depth == 8 && !shape.interlaced);
        if (damage) {
          int k = 0;
          for (const Bytes& picture : damaged(png)) {
            write(folder + "/kind-" + std::to_string(n) + "-damaged-" + std::to_string(k++),
                  picture);
          }
        }
        ++n;
      }
      std::exit(0);
    }
  }
  return 0;
}
