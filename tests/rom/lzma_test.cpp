// Our LZMA and LZMA2 decoder, byte for byte against Debian's liblzma on the same raw streams:
// streams liblzma's encoder makes from several kinds of data and settings, and the same
// streams cut and damaged, where both must refuse or agree.
#include <gtest/gtest.h>

#include <lzma.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lzma_reference.h"
#include "memory_streams.h"
#include "rom/archive/lzmadecoder.h"

namespace kovrel {
namespace {

using testing::Bytes;
using testing::kNever;
using testing::MemorySource;

// Compresses made-up data with liblzma's raw encoder, then unpacks the result with both liblzma
// and our decoder and compares them. Each row of settings goes through encode(), which returns the
// stream with the properties and size a container would carry, since a raw stream holds neither.
// The first test expects the original bytes back; the second damages the streams or the size and
// expects both decoders to give the same verdict.
struct Encoding {
  const char* what;
  lzma_vli filter;
  std::uint32_t preset;
  int lc, lp, pb;  // -1: the preset's
};

// The rows that set lc, lp and pb keep lc + lp within 4, the limit liblzma holds to; beyond it
// there would be no reference to compare with.
const Encoding kEncodings[] = {
    {"LZMA2 fast", LZMA_FILTER_LZMA2, 0, -1, -1, -1},
    {"LZMA2 best", LZMA_FILTER_LZMA2, 9 | LZMA_PRESET_EXTREME, -1, -1, -1},
    {"LZMA with an end marker", LZMA_FILTER_LZMA1, 6, -1, -1, -1},
    {"LZMA without one", LZMA_FILTER_LZMA1EXT, 6, -1, -1, -1},
    {"LZMA lc0 lp2 pb0", LZMA_FILTER_LZMA1EXT, 1, 0, 2, 0},
    {"LZMA2 lc4 pb4", LZMA_FILTER_LZMA2, 5, 4, 0, 4},
};

// The generator starts from a fixed number, so a kind and size give the same bytes on each run.
Bytes data(const std::string& kind, std::size_t size) {
  Bytes out(size);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245U + 12345U;
    if (kind == "random") {
      out[i] = static_cast<unsigned char>(x >> 24);
    } else if (kind == "zeros") {
      out[i] = 0;
    } else if (kind == "text") {
      out[i] = static_cast<unsigned char>(
          "the quick brown fox jumps over the lazy dog "[(i * 7 + (x >> 28)) % 44]);
    } else {  // a ROM: code-like runs with repeats far back
      // In each 4096 bytes the first half climbs by 7 a byte, and the second holds a value for
      // eight bytes: at 3000 it is 3000 >> 3 = 375, stored as 119. About one byte in eight is
      // mixed with noise.
      out[i] = static_cast<unsigned char>((i % 4096 < 2048 ? i * 7 + (i >> 10) : i >> 3) ^
                                          ((x >> 29) == 0 ? x >> 8 : 0));
    }
  }
  return out;
}

struct Encoded {
  LzmaDecoder::Setup setup;
  Bytes stream;
};

Encoded encode(const Encoding& e, const Bytes& in) {
  lzma_options_lzma options{};
  // This call returns true on failure, hence the reversed check.
  EXPECT_FALSE(lzma_lzma_preset(&options, e.preset));
  // `lc` alone decides, so a row gives all three values or none.
  if (e.lc >= 0) {
    options.lc = static_cast<std::uint32_t>(e.lc);
    options.lp = static_cast<std::uint32_t>(e.lp);
    options.pb = static_cast<std::uint32_t>(e.pb);
  }
  const lzma_filter filters[2] = {{e.filter, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Encoded out;
  // Random data does not shrink, so the buffer is larger than the input; the fixed part leaves
  // room for an empty one.
  out.stream.resize(in.size() + in.size() / 2 + 4096);
  std::size_t written = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.stream.data(),
                                   &written, out.stream.size()),
            LZMA_OK);
  out.stream.resize(written);
  out.setup.unpackedSize = in.size();
  if (e.filter == LZMA_FILTER_LZMA2) {
    out.setup.variant = LzmaDecoder::Variant::lzma2;
    unsigned char byte = 0;
    // Finds the smallest code whose dictionary is large enough. Code 0 stands for 2 << 11 = 4096
    // bytes and code 1 for 3 << 11 = 6144; 8 MiB gives code 22.
    while ((2U | (byte & 1U)) << (byte / 2U + 11U) < options.dict_size) {
      ++byte;
    }
    out.setup.properties = {byte};
  } else {
    out.setup.variant = LzmaDecoder::Variant::lzma;
    // Packs three settings in one byte: lc 3, lp 0 and pb 2 give (2 * 5 + 0) * 9 + 3 = 93. The
    // dictionary size follows in four bytes, lowest first.
    out.setup.properties = {
        static_cast<unsigned char>((options.pb * 5 + options.lp) * 9 + options.lc)};
    for (int i = 0; i < 4; ++i) {
      out.setup.properties.push_back(static_cast<unsigned char>(options.dict_size >> (8 * i)));
    }
  }
  return out;
}

// What our decoder makes of the stream, `maxRead` bytes at a time: the bytes, or false.
bool ours(const LzmaDecoder::Setup& setup, const Bytes& stream, std::size_t maxRead, Bytes& out) {
  MemorySource in(stream, maxRead);
  LzmaDecoder decoder(setup, in);
  out.clear();
  // `maxRead` limits the output block as well as the input, so 1 makes the decoder stop and resume
  // at every byte.
  Bytes block(std::min<std::size_t>(maxRead, 1 << 16));
  for (;;) {
    const ReadResult got = decoder.read(block.data(), block.size());
    if (got.failed()) {
      // A refusal must be reported as damaged data, not as a read error. `out` keeps what came
      // before it.
      EXPECT_EQ(got.damage, Damage::unpack);
      return false;
    }
    if (got.size == 0) {
      return true;
    }
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got.size));
  }
}

TEST(Lzma, DecodesAsLiblzmaDoes) {
  for (const Encoding& e : kEncodings) {
    for (const char* kind : {"rom", "random", "zeros", "text"}) {
      for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100},
                                     std::size_t{70000}, std::size_t{300000}}) {
        SCOPED_TRACE(std::string(e.what) + ", " + kind + ", " + std::to_string(size));
        const Bytes in = data(kind, size);
        const Encoded enc = encode(e, in);
        Bytes reference;
        // liblzma goes first: if it fails, the setup or the stream is at fault and not our
        // decoder.
        ASSERT_TRUE(testing::liblzmaDecode(enc.setup, enc.stream, reference));
        ASSERT_EQ(reference, in);
        for (const std::size_t maxRead : {std::size_t{1}, std::size_t{4099}, kNever}) {
          if (maxRead == 1 && size > 70000) {
            continue;
          }
          Bytes out;
          ASSERT_TRUE(ours(enc.setup, enc.stream, maxRead, out));
          ASSERT_EQ(out, in);
        }
      }
    }
  }
}

// Cut anywhere, a byte changed anywhere, a size that is not the stream's: both decoders refuse,
// or both give the same bytes.
TEST(Lzma, RefusesWhatLiblzmaRefuses) {
  for (const Encoding& e : kEncodings) {
    SCOPED_TRACE(e.what);
    const Bytes in = data("rom", 70000);
    const Encoded enc = encode(e, in);
    std::vector<std::pair<LzmaDecoder::Setup, Bytes>> damaged;
    // The cuts are close together at the start and spread out later: 0, 1, 2, 3, 5, 7, 10 and on.
    for (std::size_t cut = 0; cut < enc.stream.size(); cut += 1 + cut / 3) {
      damaged.emplace_back(enc.setup, Bytes(enc.stream.begin(),
                                            enc.stream.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
    for (std::size_t at = 0; at < enc.stream.size(); at += 1 + at / 4) {
      Bytes changed = enc.stream;
      // Flips one bit, a different one as the position moves: byte 11 has bit 3 changed.
      changed[at] ^= static_cast<unsigned char>(1U << (at % 8));
      damaged.emplace_back(enc.setup, changed);
    }
    for (const std::uint64_t size : {in.size() - 1, in.size() + 1, std::uint64_t{0}}) {
      LzmaDecoder::Setup setup = enc.setup;
      setup.unpackedSize = size;
      damaged.emplace_back(setup, enc.stream);
    }
    for (const auto& [setup, stream] : damaged) {
      Bytes reference;
      Bytes out;
      const bool valid = testing::liblzmaDecode(setup, stream, reference);
      // A changed stream may still unpack, so the test asks for the same verdict, not for a
      // refusal.
      ASSERT_EQ(ours(setup, stream, kNever, out), valid) << stream.size() << " bytes";
      if (valid) {
        ASSERT_EQ(out, reference);
      }
    }
  }
}

}  // namespace
}  // namespace kovrel
