// Writes a small seed corpus for fuzz_image: complete templates of a few shapes, a short
// one for each failure, and the fault switches on their own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes seed(unsigned flags, std::uint16_t split, std::uint32_t fault, std::uint32_t c0,
           std::uint32_t c1, std::uint32_t c2, std::size_t body, std::size_t romsize) {
  Bytes bytes = {static_cast<unsigned char>(flags)};
  bytes.push_back(static_cast<unsigned char>(split >> 8));
  bytes.push_back(static_cast<unsigned char>(split));
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<unsigned char>(fault >> shift));
  }
  for (const std::uint32_t c : {c0, c1, c2}) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<unsigned char>(c >> shift));
    }
  }
  for (const unsigned char v : Bytes{1, 2, 0, 5}) {
    bytes.push_back(v);
  }
  for (std::size_t i = 0; i < body + romsize; ++i) {
    bytes.push_back(static_cast<unsigned char>(i * 37 + 11));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: make_seeds FOLDER\n", stderr);
    return 2;
  }
  struct Shape {
    unsigned flags;
    std::uint32_t c0, c1, c2;
    std::size_t body, romsize;
    std::uint32_t fault;
  };
  const Shape shapes[] = {
      {0x07, 8, 4, 6, 18, 40, 0},
      {0x00, 8, 4, 6, 18, 40, 0},  // whole blocks, bytewise
      {0x03, 0, 0, 0, 0, 13, 0},
      {0x02, 8, 4, 0, 13, 5, 0},  // empty chunks
      {0x07, 8, 4, 6, 11, 3, 0},
      {0x05, 8, 0, 0, 8, 3, 0},  // short data files
      {0xE7, 2, 2, 2, 6, 30, 0x100},
      {0x0F, 8, 4, 6, 18, 40, 17},  // long ROM, ROM fails
      {0x17, 8, 4, 6, 18, 40, 30},
      {0x27, 8, 4, 6, 18, 40, 4000},               // data fails, disk fills
      {0x07, 0xFFFFFFFF, 0x80000000, 3, 3, 9, 0},  // negative lengths
  };
  int n = 0;
  for (const Shape& s : shapes) {
    const Bytes bytes = seed(s.flags, static_cast<std::uint16_t>(16 + s.body), s.fault, s.c0, s.c1,
                             s.c2, s.body, s.romsize);
    std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      return 1;
    }
  }
  // A data file whose chunk 0 opens with a DOL header a console starts: a text section at
  // 0x80003100 holding the entry point, a data section and a BSS.
  Bytes dol = seed(0x07, 16 + 0x120 + 10, 0, 0x120, 4, 6, 0x120 + 10, 40);
  std::fill_n(dol.begin() + 7 + 16, 0x100, 0);  // no section but these
  const auto put = [&dol](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      dol[7 + 16 + at + static_cast<std::size_t>(i)] =
          static_cast<unsigned char>(value >> (24 - 8 * i));
    }
  };
  for (const auto& [at, value] : {std::pair<std::size_t, std::uint32_t>{0x00, 0x100},
                                  {0x48, 0x80003100},
                                  {0x90, 0x20},
                                  {0x1C, 0x110},
                                  {0x64, 0x80100000},
                                  {0xAC, 0x10},
                                  {0xD8, 0x81100000},
                                  {0xDC, 0x100},
                                  {0xE0, 0x80003100}}) {
    put(at, value);
  }
  std::ofstream out(std::string(argv[1]) + "/seed-dol", std::ios::binary);
  out.write(reinterpret_cast<const char*>(dol.data()), static_cast<std::streamsize>(dol.size()));
  return out ? 0 : 1;
}
