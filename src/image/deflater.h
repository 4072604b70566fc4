// Raw deflate (RFC 1951) made in pieces that are joined byte by byte: each piece is whole
// blocks, none of them final, and ends on a byte boundary, so pieces made apart, once each, can
// follow one another in any number of streams. A piece never refers to bytes before its own
// start. A stream is pieces, then kFinalBlock.
//
// The CRC-32 of a joined stream comes from its pieces' CRCs: crc32Combine, and the CRC of a
// run or of a block written many times over, from arithmetic alone. The CRC of bytes themselves
// is the front end's (Codec::crc32): zlib's on the command line, the browser's on the page.
#ifndef KOVRELINJECTOR_DEFLATER_H
#define KOVRELINJECTOR_DEFLATER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rom/codec.h"
#include "rom/stream.h"

namespace kovrel {

// What the formats' numbers are stored as: least significant byte first.
inline void appendLe(std::vector<unsigned char>& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  }
}

// Bytes deflated ahead of time, to be put into streams as they are.
struct DeflatedPiece {
  std::vector<unsigned char> bytes;  // whole blocks, none final, ending on a byte boundary
  std::uint64_t size = 0;            // of what the blocks inflate to
  std::uint32_t crc = 0;             // that's CRC-32
};

// A stored block holds at most this many bytes: its length is a 16-bit field.
constexpr std::size_t kMaxStoredBlock = 0xFFFF;
// A stored block's header at a byte boundary: not final, type 00, then the length and its
// complement.
constexpr std::size_t kStoredHeaderSize = 5;
// What ends a stream: a final stored block of no bytes.
constexpr std::array<unsigned char, kStoredHeaderSize> kFinalBlock = {0x01, 0x00, 0x00, 0xFF, 0xFF};

// The header of a stored block of `size` (at most kMaxStoredBlock) bytes.
std::array<unsigned char, kStoredHeaderSize> storedHeader(std::size_t size);
// `size` bytes as stored blocks, appended to `out`.
void appendStored(std::vector<unsigned char>& out, const unsigned char* data, std::size_t size);

// A run of one byte value, of any length: one block of a literal and then copies of 258 bytes
// at distance 1, coded in two bits each. Those bits are all zero, so the block is a head, zero
// bytes (a few KiB for the ROM area's fill) and a tail, and costs the same to make at any
// length.
struct RunBlock {
  std::vector<unsigned char> head;
  std::uint64_t zeros = 0;
  std::vector<unsigned char> tail;

  std::uint64_t size() const { return head.size() + zeros + tail.size(); }
  // The block's bytes, the zeros as writeRepeated of a block of them.
  Result writeTo(Sink& out) const;
};
RunBlock runBlock(unsigned char value, std::uint64_t length);

// Compressed with LZ77 over hash chains and Huffman codes, each block the shortest of its
// dynamic, fixed and stored forms. Meant for what is made once and written many times (the
// data file's chunks): it runs at tens of MB/s.
std::vector<unsigned char> compress(const unsigned char* data, std::size_t size);
DeflatedPiece deflate(const unsigned char* data, std::size_t size, Codec& codec);

// The CRC-32 of A then B, from the CRC-32 of each and B's length.
std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB);
// The CRC-32 of `count` copies of a block of `blockSize` bytes whose CRC-32 is `crcBlock`.
std::uint32_t crc32Repeated(std::uint32_t crcBlock, std::uint64_t blockSize, std::uint64_t count);
// The CRC-32 of `length` bytes of `value`.
std::uint32_t crc32Run(unsigned char value, std::uint64_t length);

}  // namespace kovrel

#endif
