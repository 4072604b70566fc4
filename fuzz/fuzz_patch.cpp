// Drives the patch readers with a fuzzed ROM and patch, read at any read size, and checks
// them against a model that applies the whole patch from memory: the same patched ROM and its
// CRC-32, or a refusal where the model refuses, over the ROM held as bytes and as a mapping;
// never a read or a write out of range, and nothing grown past the bound.
//
// Input: [flags] [source size, 2 bytes] [source] [patch]. Flags bits 0-2: the read size;
// bits 3-4: the format whose magic goes in front of the patch (IPS, BPS, UPS, none); bit 5:
// the footer's CRC-32s are set right, so that the model's result is reached.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "memory_streams.h"
#include "rom/archive/zlibcodec.h"
#include "rom/patch/patch.h"

namespace {

using kovrel::Bytes;
using kovrel::testing::kNever;
using kovrel::testing::MemorySource;

// Eight entries, one for each value of the three flag bits, so the masked index stays in range.
// The small sizes make numbers and records straddle reads.
constexpr std::size_t kReadSizes[] = {1, 2, 3, 7, 512, 4096, 16384, 65536};
// 64 MiB. The model refuses a larger claimed target, and the reader's buffer is held to the same
// limit.
constexpr std::uint64_t kBound = std::uint64_t{64} << 20;
constexpr const char* kMagic[] = {"PATCH", "BPS1", "UPS1", ""};

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Leaving the helpers and models out of coverage keeps the fuzzer from being rewarded for new
// paths in them rather than in the patch readers.
__attribute__((no_sanitize("coverage"))) std::uint32_t crc(const unsigned char* p, std::size_t n) {
  return static_cast<std::uint32_t>(::crc32(0, p, static_cast<uInt>(n)));
}

__attribute__((no_sanitize("coverage"))) std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// The models, not the code under test: the whole patch at hand, by index.
struct Model {
  const Bytes& p;
  // One past the last byte the records may use. BPS and UPS pass the patch size less 12, so a
  // number or record cannot run into the footer.
  std::size_t end;
  std::size_t i = 0;

  // Reads seven bits a byte, lowest first; a set top bit marks the last byte. Each further byte
  // also adds its own place value, so no number has two spellings: 0x80 is 0, 0xFF is 127, and
  // 0x00 0x80 is 128, not 0 again. Returns false when the bytes run out.
  __attribute__((no_sanitize("coverage"))) bool number(std::uint64_t& value) {
    std::uint64_t data = 0;
    std::uint64_t shift = 1;
    for (;;) {
      if (i >= end) {
        return false;
      }
      const unsigned char x = p[i++];
      data += (x & 0x7FU) * shift;
      if ((x & 0x80U) != 0) {
        value = data;
        return true;
      }
      // The ninth byte has this place value and must be the last. That keeps the sum below 2^64,
      // so callers can add small amounts without wrapping.
      if (shift == std::uint64_t{1} << 56) {
        return false;
      }
      shift <<= 7;
      data += shift;
    }
  }

  // The magic and the two sizes of BPS and UPS, for this source.
  __attribute__((no_sanitize("coverage"))) bool sizes(const Bytes& s, std::uint64_t& ts) {
    std::uint64_t ss = 0;
    if (end < 4) {
      return false;
    }
    i = 4;
    // The source size comes before the target size. The bound is tested here, before ups()
    // allocates that many bytes.
    return number(ss) && number(ts) && ts <= kBound && ss == s.size();
  }
};

__attribute__((no_sanitize("coverage"))) std::optional<Bytes> ips(const Bytes& p, const Bytes& s) {
  const std::size_t n = p.size();
  if (n < 5) {
    return std::nullopt;
  }
  Bytes t = s;
  std::size_t i = 5;
  for (;;) {
    if (i + 3 > n) {
      return std::nullopt;
    }
    const std::size_t off = std::size_t{p[i]} << 16 | std::size_t{p[i + 1]} << 8 | p[i + 2];
    i += 3;
    // The ASCII letters EOF in the place of an offset end the records, so no record can start at
    // this offset.
    if (off == 0x454F46) {
      break;
    }
    if (i + 2 > n) {
      return std::nullopt;
    }
    const std::size_t size = std::size_t{p[i]} << 8 | p[i + 1];
    i += 2;
    // A size of zero marks a run: a two-byte count, then the one byte to repeat. A count of zero
    // writes nothing but still extends a shorter ROM with zeros up to the offset.
    if (size == 0) {
      if (i + 3 > n) {
        return std::nullopt;
      }
      const std::size_t count = std::size_t{p[i]} << 8 | p[i + 1];
      if (off + count > t.size()) {
        t.resize(off + count);
      }
      for (std::size_t k = 0; k < count; ++k) {
        t[off + k] = p[i + 2];
      }
      i += 3;
    } else {
      if (i + size > n) {
        return std::nullopt;
      }
      if (off + size > t.size()) {
        t.resize(off + size);
      }
      for (std::size_t k = 0; k < size; ++k) {
        t[off + k] = p[i + k];
      }
      i += size;
    }
  }
  // Three bytes after the end mark give a final size, which may cut the ROM but not extend it. Any
  // other remainder is refused.
  if (n - i == 3) {
    const std::size_t cut = std::size_t{p[i]} << 16 | std::size_t{p[i + 1]} << 8 | p[i + 2];
    if (cut > t.size()) {
      return std::nullopt;
    }
    t.resize(cut);
  } else if (n != i) {
    return std::nullopt;
  }
  return t;
}

// The last 12 bytes hold the CRC-32s of source, target and patch, little-endian. The patch's own
// covers the other two as well. Callers must have made sure that the patch has 12 bytes.
__attribute__((no_sanitize("coverage"))) bool footerRight(const Bytes& p, const Bytes& s,
                                                          const Bytes& t) {
  const std::size_t n = p.size();
  return le32(&p[n - 4]) == crc(p.data(), n - 4) && le32(&p[n - 12]) == crc(s.data(), s.size()) &&
         le32(&p[n - 8]) == crc(t.data(), t.size());
}

__attribute__((no_sanitize("coverage"))) std::optional<Bytes> bps(const Bytes& p, const Bytes& s,
                                                                  bool footer) {
  if (p.size() < 12) {
    return std::nullopt;
  }
  Model m{p, p.size() - 12};
  std::uint64_t ts = 0;
  std::uint64_t meta = 0;
  // Comparing with the bytes left, rather than adding to the index, cannot overflow on a huge
  // metadata length.
  if (!m.sizes(s, ts) || !m.number(meta) || meta > m.end - m.i) {
    return std::nullopt;
  }
  m.i += static_cast<std::size_t>(meta);
  Bytes t;
  // The source and target copy positions persist from one command to the next, as each offset is
  // relative to where the last copy of its kind ended.
  std::uint64_t sa = 0;
  std::uint64_t ta = 0;
  while (m.i < m.end) {
    std::uint64_t data = 0;
    if (!m.number(data)) {
      return std::nullopt;
    }
    // The low two bits are the command, the rest the length less one: 14 is command 2 with length
    // 4.
    const std::uint64_t len = (data >> 2) + 1;
    const std::uint64_t out = t.size();
    // Tested before a byte is added, so the output never grows past the claimed target size.
    if (out + len > ts) {
      return std::nullopt;
    }
    const unsigned cmd = data & 3;
    if (cmd == 0) {
      if (out + len > s.size()) {
        return std::nullopt;
      }
      for (std::uint64_t k = 0; k < len; ++k) {
        t.push_back(s[out + k]);
      }
    } else if (cmd == 1) {
      if (len > m.end - m.i) {
        return std::nullopt;
      }
      for (std::uint64_t k = 0; k < len; ++k) {
        t.push_back(p[m.i++]);
      }
    } else {
      std::uint64_t d = 0;
      if (!m.number(d)) {
        return std::nullopt;
      }
      std::uint64_t& at = cmd == 2 ? sa : ta;
      // Bit 0 is the sign and the rest the distance: 4 moves forward by 2, 5 back by 2. A move to
      // before the start is refused before the unsigned subtraction could wrap.
      if ((d & 1) != 0 && (d >> 1) > at) {
        return std::nullopt;
      }
      at = (d & 1) != 0 ? at - (d >> 1) : at + (d >> 1);
      // A source copy must fit whole. A target copy need only start inside the output, because it
      // may read bytes it has just written: starting at the last byte with length 3 repeats that
      // byte three times.
      if (cmd == 2 ? (at > s.size() || len > s.size() - at) : at >= out) {
        return std::nullopt;
      }
      for (std::uint64_t k = 0; k < len; ++k) {
        t.push_back(cmd == 2 ? s[at + k] : t[at + k]);
      }
      at += len;
    }
  }
  if (t.size() != ts || (footer && !footerRight(p, s, t))) {
    return std::nullopt;
  }
  return t;
}

__attribute__((no_sanitize("coverage"))) std::optional<Bytes> ups(const Bytes& p, const Bytes& s,
                                                                  bool footer) {
  if (p.size() < 12) {
    return std::nullopt;
  }
  Model m{p, p.size() - 12};
  std::uint64_t ts = 0;
  if (!m.sizes(s, ts)) {
    return std::nullopt;
  }
  // Starts from the source, cut or padded with zeros to the target size, so bytes the records skip
  // are already right.
  Bytes t(static_cast<std::size_t>(ts), 0);
  std::copy_n(s.begin(), std::min<std::size_t>(s.size(), t.size()), t.begin());
  std::uint64_t at = 0;
  while (m.i < m.end) {
    std::uint64_t skip = 0;
    // A closing zero byte can leave the position one past the target's end; without the min the
    // subtraction would then wrap and let a huge skip through.
    if (!m.number(skip) || skip > ts - std::min(at, ts)) {
      return std::nullopt;
    }
    at += skip;
    for (;;) {
      if (m.i >= m.end) {
        return std::nullopt;
      }
      const unsigned char x = p[m.i++];
      // The zero that ends a run also stands for one unchanged byte. From position 10, the bytes
      // 3, 7, 0 alter 10 and 11 and leave the position at 13.
      if (x == 0) {
        ++at;
        break;
      }
      if (at >= ts) {
        return std::nullopt;
      }
      t[at++] ^= x;
    }
  }
  if (footer && !footerRight(p, s, t)) {
    return std::nullopt;
  }
  return t;
}

// A file's mapping as RomBuffer sees one: a fixed stretch of bytes, written in place.
class HeldMapping : public kovrel::Mapping {
 public:
  explicit HeldMapping(const Bytes& bytes) : bytes_(bytes) {}
  unsigned char* data() override { return bytes_.data(); }
  std::size_t size() const override { return bytes_.size(); }
  bool unchanged() const override { return true; }

 private:
  Bytes bytes_;
};

// How the ROM is held: as bytes, as a mapping written in place, as a mapping the changes are
// kept beside, and so with the ROM's CRC-32 not given (IPS, which checks none).
enum class Held { bytes, mapped, overlaid, overlaidCrcLater };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) {
    return 0;
  }
  const std::size_t readSize = kReadSizes[data[0] & 7];
  const unsigned format = (data[0] >> 3) & 3;
  const bool fixFooter = (data[0] & 0x20) != 0;
  // The footer made to say the source is the patch's target already: the ROM is kept.
  const bool givenTarget = (data[0] & 0x40) != 0;
  const std::size_t sourceSize =
      std::min<std::size_t>(size - 3, std::size_t{data[1]} << 8 | data[2]);
  const Bytes source(data + 3, data + 3 + sourceSize);
  Bytes patch(kMagic[format], kMagic[format] + std::strlen(kMagic[format]));
  patch.insert(patch.end(), data + 3 + sourceSize, data + size);

  std::optional<Bytes> model;
  const kovrel::PatchFormat kind = kovrel::patchFormatOf(patch.data(), patch.size());
  if (kind == kovrel::PatchFormat::ips) {
    model = ips(patch, source);
  } else if (kind == kovrel::PatchFormat::bps || kind == kovrel::PatchFormat::ups) {
    const auto apply = [&](bool footer) {
      return kind == kovrel::PatchFormat::bps ? bps(patch, source, footer)
                                              : ups(patch, source, footer);
    };
    // The footer made right for what the records build, so that a result is reached.
    if (const std::optional<Bytes> built = fixFooter ? apply(false) : std::nullopt) {
      const std::size_t n = patch.size();
      const std::uint32_t crcs[] = {
          crc(source.data(), source.size()) ^ (givenTarget ? 1U : 0U),
          givenTarget ? crc(source.data(), source.size()) : crc(built->data(), built->size())};
      for (std::size_t k = 0; k < 2; ++k) {
        for (std::size_t b = 0; b < 4; ++b) {
          patch[n - 12 + 4 * k + b] = static_cast<unsigned char>(crcs[k] >> (8 * b));
        }
      }
      const std::uint32_t whole = crc(patch.data(), n - 4);
      for (std::size_t b = 0; b < 4; ++b) {
        patch[n - 4 + b] = static_cast<unsigned char>(whole >> (8 * b));
      }
    }
    model = apply(true);
  } else {
    return 0;
  }

  kovrel::ZlibCodec codec;
  // Each patch over the ROM held as bytes of its own, then as a file's mapping would hold it:
  // written in place, and grown or cut within and past it, or with the changes kept beside it.
  for (const Held held : {Held::bytes, Held::mapped, Held::overlaid, Held::overlaidCrcLater}) {
    if (held != Held::bytes && source.empty()) {
      continue;  // an empty file is never mapped
    }
    if (held == Held::overlaidCrcLater && kind != kovrel::PatchFormat::ips) {
      continue;
    }
    MemorySource in(patch, readSize, kNever, false);
    kovrel::RomBuffer target = held != Held::bytes
                                   ? kovrel::RomBuffer(std::make_unique<HeldMapping>(source))
                                   : kovrel::RomBuffer(source);
    kovrel::PatchOverlay overlay;
    const bool overlaid = held == Held::overlaid || held == Held::overlaidCrcLater;
    const std::optional<std::uint32_t> given =
        held == Held::overlaidCrcLater
            ? std::nullopt
            : std::optional<std::uint32_t>(crc(source.data(), source.size()));
    kovrel::PatchOutcome outcome =
        kovrel::applyPatch(kind, in, codec, target, given, overlaid ? &overlay : nullptr);
    Bytes result(target.data(), target.data() + target.size());
    // Changes kept beside the ROM leave it as it was, and its size with it.
    check(overlay.empty() || result.size() == source.size());
    overlay.layOver(result.data(), 0, result.size());
    if (outcome.crcsLater) {
      check(outcome.ok() && target.baseUnknown());
      check(target.baseFrom(crc(result.data(), result.size())) ==
            crc(source.data(), source.size()));
      outcome.targetCrc = crc(result.data(), result.size());
    } else if (outcome.ok()) {
      check(outcome.sourceCrc == crc(source.data(), source.size()));
    }
    check(outcome.problem != kovrel::PatchOutcome::Problem::readError);  // memory never fails
    check(target.capacity() <= kBound);
    if (outcome.problem == kovrel::PatchOutcome::Problem::alreadyApplied) {
      // Only a ROM of the target's own CRC-32, which the patch then leaves as it was.
      check(result == source && !model.has_value());
      check(outcome.targetCrc == crc(source.data(), source.size()));
      check(patch.size() >= 12 &&
            outcome.targetCrc == (std::uint32_t{patch[patch.size() - 8]} |
                                  std::uint32_t{patch[patch.size() - 7]} << 8 |
                                  std::uint32_t{patch[patch.size() - 6]} << 16 |
                                  std::uint32_t{patch[patch.size() - 5]} << 24));
      check(target.crc(codec) == outcome.targetCrc);
      continue;
    }
    check(outcome.ok() == model.has_value());
    if (outcome.ok()) {
      check(result == *model);
      check(target.capacity() <= 2 * std::max(source.size(), result.size()) + kovrel::kBlockSize);
      check(outcome.targetCrc == crc(result.data(), result.size()));
      // The buffer's own pass reads the ROM without what is kept beside it.
      check((outcome.crcsLater && !overlay.empty()) || target.crc(codec) == outcome.targetCrc);
    }
  }
  return 0;
}
