// The yardstick: the same run built the plain way, one byte at a time through iostreams
// (get, peek, put), with no error handling beyond the data-file checks. It exists only
// to be timed against the real tool and to cross-check its images.
#include <array>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>

namespace {

// 4 MiB. A longer ROM is cut here and a shorter one is padded up to it, so the parts that follow
// the ROM start at the same offset whatever its size.
constexpr long kRomAreaSize = 0x400000;

// Chunks 0 and 1 must be followed by one more byte; chunk 2 need not be.
bool copyChunk(std::ifstream& datafile, std::ofstream& outfile, int length, bool last) {
  // A zero or negative length skips the loop and counts as success, without looking at what
  // follows.
  for (int i = 0; i < length; ++i) {
    outfile.put(static_cast<char>(datafile.get()));
    // Peeking after each byte tells a file that ends early from one that goes on. With last set,
    // the final byte is exempt: for length 3, only the bytes at i = 0 and 1 need a successor.
    if ((!last || i < length - 1) && datafile.peek() == EOF) {
      return false;
    }
  }
  return true;
}

// Returns the exit code so that main can return the call itself. What was already written stays on
// disk as a partial file.
int fail(std::ifstream& datafile, std::ifstream& romfile, std::ofstream& outfile,
         const char* message) {
  datafile.close();
  romfile.close();
  outfile.close();
  std::cout << message << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::cout << "Kovrel for Gamecube DOL creator" << std::endl;
  if (argc < 2) {
    std::cout << "No arguments provided. Please pass the filename of a Genesis/Megadrive ROM."
              << std::endl;
    return 1;
  }
  std::ifstream romfile(argv[1], std::ios::binary);
  std::ifstream datafile("kovrel.bin", std::ios::binary);
  // A file that could not be opened and an empty one both peek as EOF, so one test covers both.
  if (datafile.peek() == EOF) {
    std::cout << "Run this from the command prompt! (kovrel.bin not found)" << std::endl;
    return 1;
  }
  std::cout << "Enter a filename for the output DOL: (Example: kovrel.dol)" << std::endl;
  std::string outfilename;
  // The width caps the name at 64 characters, and the read ends at the first space.
  std::cin >> std::setw(64) >> outfilename;
  std::ofstream outfile(outfilename, std::ios::binary | std::ios::trunc);

  std::array<unsigned char, 16> header{};
  for (unsigned char& b : header) {
    b = static_cast<unsigned char>(datafile.get());
  }
  std::array<int, 3> chunk{};
  for (std::size_t i = 0; i < 3; ++i) {
    // Lengths are stored most significant byte first: 00 01 02 00 gives 0x10200, or 66048. With
    // the top bit set the int is negative, and copyChunk then copies nothing.
    chunk[i] = static_cast<int>(static_cast<unsigned>(header[4 * i]) << 24 |
                                static_cast<unsigned>(header[4 * i + 1]) << 16 |
                                static_cast<unsigned>(header[4 * i + 2]) << 8 | header[4 * i + 3]);
  }
  std::cout << "Kovrel version " << int{static_cast<signed char>(header[12])} << "."
            << int{static_cast<signed char>(header[13])} << " - Gamecube version "
            << int{static_cast<signed char>(header[14])} << "."
            << int{static_cast<signed char>(header[15])} << std::endl;

  if (!copyChunk(datafile, outfile, chunk[0], false)) {
    return fail(datafile, romfile, outfile,
                "There was an error in the data file. The DOL can not be created.");
  }
  constexpr const char* kLater =
      "There was an error in the data file! Attempt to create the DOL has failed.";
  std::array<unsigned char, 12> lanes{};
  long romsize = 0;
  // The size is tested first, so reading stops at the limit even when the ROM has more.
  while (romsize < kRomAreaSize && romfile.peek() != EOF) {
    const int c = romfile.get();
    outfile.put(static_cast<char>(c));
    // Bytes 0, 12, 24 and so on fold into lane 0. Only ROM bytes count; the padding below is left
    // out.
    lanes[static_cast<std::size_t>(romsize % 12)] ^= static_cast<unsigned char>(c);
    ++romsize;
  }
  for (long i = romsize; i < kRomAreaSize; ++i) {
    outfile.put(static_cast<char>(0xFF));
  }
  if (!copyChunk(datafile, outfile, chunk[1], false)) {
    return fail(datafile, romfile, outfile, kLater);
  }
  // Most significant byte first: a ROM of 0x80000 bytes writes 00 08 00 00.
  for (int shift = 24; shift >= 0; shift -= 8) {
    outfile.put(static_cast<char>((romsize >> shift) & 0xFF));
  }
  // Lanes are stored inverted, so one that no ROM byte reached comes out as 0xFF.
  for (const unsigned char lane : lanes) {
    outfile.put(static_cast<char>(~lane));
  }
  if (!copyChunk(datafile, outfile, chunk[2], true)) {
    return fail(datafile, romfile, outfile, kLater);
  }
  std::cout << outfilename << " has been created successfully." << std::endl;
  return 0;
}
