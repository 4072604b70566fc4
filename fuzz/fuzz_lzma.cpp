// Drives our LZMA and LZMA2 decoder and liblzma's raw decoder with the same fuzzed stream, read
// at any read size: both give the same bytes, or both refuse.
//
// Input: [flags] [properties: 5 bytes for LZMA, 1 for LZMA2] [unpacked size, 3 bytes] [stream].
// Flags bit 0: LZMA2; bits 1-3: the read size. The dictionary and the unpacked size are held to 1
// MiB.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lzma_reference.h"
#include "memory_streams.h"
#include "rom/archive/lzmadecoder.h"

namespace {

using kovrel::LzmaDecoder;
using kovrel::testing::Bytes;
using kovrel::testing::kNever;
using kovrel::testing::MemorySource;

constexpr std::size_t kReadSizes[] = {1, 2, 3, 7, 512, 4096, 16384, 65536};
constexpr std::uint32_t kMaxDictionary = 1U << 20;
constexpr std::uint64_t kMaxSize = (1U << 20) - 1;  // what a stream may unpack to here
constexpr unsigned kMaxLzma2DictionaryByte = 16;    // 1 MiB: 2 << (16 / 2 + 11)

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  const bool lzma2 = (data[0] & 1) != 0;
  const std::size_t readSize = kReadSizes[(data[0] >> 1) & 7];
  const std::size_t propsSize = lzma2 ? 1 : 5;
  if (size < 1 + propsSize + 3) {
    return 0;
  }
  LzmaDecoder::Setup setup;
  setup.variant = lzma2 ? LzmaDecoder::Variant::lzma2 : LzmaDecoder::Variant::lzma;
  setup.properties.assign(data + 1, data + 1 + propsSize);
  if (lzma2) {
    setup.properties[0] = static_cast<unsigned char>(
        std::min<unsigned>(setup.properties[0], kMaxLzma2DictionaryByte));
  } else {
    // Larger dictionaries are the same code with more memory.
    std::uint32_t dictionary = 0;
    for (int i = 4; i >= 1; --i) {
      dictionary = dictionary << 8 | setup.properties[static_cast<std::size_t>(i)];
    }
    dictionary = std::min(dictionary, kMaxDictionary);
    for (std::size_t i = 1; i <= 4; ++i) {
      setup.properties[i] = static_cast<unsigned char>(dictionary >> (8 * (i - 1)));
    }
  }
  const std::uint8_t* s = data + 1 + propsSize;
  setup.unpackedSize = (std::uint64_t{s[0]} << 16 | std::uint64_t{s[1]} << 8 | s[2]) & kMaxSize;
  const Bytes stream(s + 3, data + size);

  Bytes expected;
  const bool valid = kovrel::testing::liblzmaDecode(setup, stream, expected);
  const std::optional<std::uint64_t> window = LzmaDecoder::windowSize(setup);
  if (!window) {
    check(!valid);
    return 0;
  }
  check(*window <= std::max<std::uint64_t>(kMaxDictionary, 4096) + 16);
  MemorySource in(stream, readSize, kNever, false);
  LzmaDecoder decoder(setup, in);
  Bytes out;
  Bytes block(readSize);
  kovrel::ReadResult got;
  do {
    got = decoder.read(block.data(), block.size());
    check(got.size <= block.size());
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got.size));
    check(out.size() <= setup.unpackedSize);
  } while (!got.failed() && got.size > 0);
  check(got.error == 0);
  const bool whole = !got.failed();
  // Past liblzma's bound on lc + lp there is no reference; the decoder still stays in bounds.
  if (kovrel::testing::liblzmaTakes(setup)) {
    check(whole == valid);
    if (whole) {
      check(out == expected);
    }
  }
  return 0;
}
