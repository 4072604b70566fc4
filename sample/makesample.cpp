// Writes the bundled sample into a folder: a small kovrel.bin whose chunks form a
// structurally valid DOL around the ROM area and the security block, and a made-up ROM.
// Neither holds a real emulator or game; they only show the tool at work.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bigendian.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::uint32_t kDolHeaderSize = 0x100;
constexpr std::uint32_t kTextOffsets = 0x00;  // 7 text sections, then 11 data sections
constexpr std::uint32_t kDataOffsets = 0x1C;
constexpr std::uint32_t kTextAddresses = 0x48;
constexpr std::uint32_t kDataAddresses = 0x64;
constexpr std::uint32_t kTextSizes = 0x90;
constexpr std::uint32_t kDataSizes = 0xAC;
constexpr std::uint32_t kEntryPoint = 0xE0;

constexpr std::uint32_t kLoadAddress = 0x80003100;  // where the DOL's first section goes
constexpr std::uint32_t kTextSize = 0x100;
constexpr std::uint32_t kRomAreaSize = 0x400000;
constexpr std::uint32_t kChunk1Size = 0x30;
constexpr std::uint32_t kSecurityCodeSize = 16;
constexpr std::uint32_t kChunk2Size = 0x40;

constexpr std::uint32_t kBranchToSelf = 0x48000000;  // PowerPC "b ."
constexpr std::uint32_t kNop = 0x60000000;

void put32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  kovrel::writeBe32(value, &bytes[offset]);
}

void append(Bytes& bytes, const std::string& text, std::size_t size) {
  Bytes block(size, 0);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), size)),
            block.begin());
  bytes.insert(bytes.end(), block.begin(), block.end());
}

// Chunk 0 is the DOL header and one text section; data section 0 is the ROM area,
// data section 1 is chunk 1 and the security block, data section 2 is chunk 2.
Bytes dataFile() {
  const std::uint32_t romArea = kDolHeaderSize + kTextSize;
  const std::uint32_t data1 = romArea + kRomAreaSize;
  const std::uint32_t data2 = data1 + kChunk1Size + kSecurityCodeSize;
  Bytes dol(kDolHeaderSize + kTextSize, 0);
  put32(dol, kTextOffsets, kDolHeaderSize);
  put32(dol, kTextAddresses, kLoadAddress);
  put32(dol, kTextSizes, kTextSize);
  const std::array<std::uint32_t, 3> offsets{romArea, data1, data2};
  const std::array<std::uint32_t, 3> sizes{kRomAreaSize, kChunk1Size + kSecurityCodeSize,
                                           kChunk2Size};
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    put32(dol, kDataOffsets + 4 * i, offsets[i]);
    put32(dol, kDataAddresses + 4 * i, kLoadAddress - kDolHeaderSize + offsets[i]);
    put32(dol, kDataSizes + 4 * i, sizes[i]);
  }
  put32(dol, kEntryPoint, kLoadAddress);
  put32(dol, kDolHeaderSize, kBranchToSelf);
  for (std::uint32_t at = kDolHeaderSize + 4; at < kDolHeaderSize + kTextSize; at += 4) {
    put32(dol, at, kNop);
  }

  Bytes file(16, 0);
  put32(file, 0, static_cast<std::uint32_t>(dol.size()));
  put32(file, 4, kChunk1Size);
  put32(file, 8, kChunk2Size);
  file[12] = 1;  // emulator version 1.0
  file[13] = 0;
  file[14] = 1;  // GameCube version 1.0
  file[15] = 0;
  file.insert(file.end(), dol.begin(), dol.end());
  append(file, "Kovrel sample configuration", kChunk1Size);
  append(file, "Kovrel sample trailer", kChunk2Size);
  return file;
}

// 128 KiB with a cartridge-style header at 0x100 and a repeatable pattern elsewhere.
Bytes rom() {
  Bytes bytes(std::size_t{128} * 1024);
  std::uint32_t state = 0x12345678;
  for (unsigned char& b : bytes) {
    state = state * 1664525U + 1013904223U;
    b = static_cast<unsigned char>(state >> 24);
  }
  const std::string header = "SEGA MEGA DRIVE (C)KOVR 2026.DEC KOVRELINJECTOR SAMPLE ROM";
  std::copy(header.begin(), header.end(), bytes.begin() + 0x100);
  return bytes;
}

bool save(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: makesample FOLDER\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  if (!save(folder + "/kovrel.bin", dataFile()) || !save(folder + "/game.md", rom())) {
    (void)std::fputs("makesample: could not write the sample\n", stderr);
    return 1;
  }
  return 0;
}
