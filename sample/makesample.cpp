// Writes the bundled sample into a folder: a small kovrel.bin whose chunks form a DOL around
// the ROM area and the security block, and a made-up ROM with a cartridge header. The DOL's
// program is no emulator: it checks, on the console, what the tool built into the ROM area
// and the security block, and says so over a USB Gecko (see gamecube/).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rom/bigendian.h"
#include "rom/rominput.h"
#include "samplelayout.h"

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

constexpr std::uint32_t kLoadAddress = KOVREL_SAMPLE_TEXT_ADDRESS;
constexpr std::uint32_t kTextSize = KOVREL_SAMPLE_TEXT_SIZE;
constexpr std::uint32_t kRomAreaSize = KOVREL_SAMPLE_ROM_AREA_SIZE;
constexpr std::uint32_t kChunk1Size = KOVREL_SAMPLE_CHUNK1_SIZE;
constexpr std::uint32_t kSecurityCodeSize = KOVREL_SAMPLE_SECURITY_CODE_SIZE;
constexpr std::uint32_t kChunk2Size = KOVREL_SAMPLE_CHUNK2_SIZE;

constexpr unsigned char kProgram[] = {
#include "sample.inc"
};
static_assert(sizeof kProgram <= kTextSize, "the program fits its text section");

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
  std::copy(std::begin(kProgram), std::end(kProgram), dol.begin() + kDolHeaderSize);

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

// 128 KiB of a repeatable pattern under the 68000's vectors and a cartridge header, with the
// checksum its bytes give: the 16-bit sum of the big-endian words from 0x200.
Bytes rom() {
  using kovrel::RomInput;
  Bytes bytes(std::size_t{128} * 1024);
  std::uint32_t state = 0x12345678;
  for (unsigned char& b : bytes) {
    state = state * 1664525U + 1013904223U;
    b = static_cast<unsigned char>(state >> 24);
  }
  auto field = [&bytes](std::size_t at, const std::string& text, std::size_t size) {
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), size, ' ');
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  };
  // The 68000's first stack pointer and reset vector: the top of its RAM, and the code that
  // follows the header.
  kovrel::writeBe32(0x00FFFE00, bytes.data());
  kovrel::writeBe32(RomInput::kSummedFrom, &bytes[4]);
  field(RomInput::kSystemOffset, "SEGA MEGA DRIVE (C)KOVR 2026.DEC", 32);
  field(RomInput::kDomesticTitleOffset, "KOVREL SAMPLE", RomInput::kTitleSize);
  field(RomInput::kOverseasTitleOffset, "KOVREL SAMPLE", RomInput::kTitleSize);
  field(0x180, "GM 00000000-00", 14);
  std::uint16_t sum = 0;
  for (std::size_t at = RomInput::kSummedFrom; at + 1 < bytes.size(); at += 2) {
    sum = static_cast<std::uint16_t>(sum + (bytes[at] << 8 | bytes[at + 1]));
  }
  bytes[RomInput::kChecksumOffset] = static_cast<unsigned char>(sum >> 8);
  bytes[RomInput::kChecksumOffset + 1] = static_cast<unsigned char>(sum);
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
