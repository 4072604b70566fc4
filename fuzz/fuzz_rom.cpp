// Drives the ROM layer with a fuzzed file, read as a regular file or a pipe and at any read
// size, and checks what it yields against models: a file of no known kind comes out byte for
// byte, a copier dump as its plain ROM, a gzip file as zlib's own one-shot unpacking of it
// (with the layouts undone); whatever the file claims, nothing larger than the layer's bound
// ever comes out, and the warning on a ROM that cannot start speaks of its own bytes.
//
// A name that says the file is an archive must be borne out, what an archive holds is never an
// archive, and a patch after the ROM may cut it to nothing.
//
// Input: [flags] [file ...]; flags bit 0: a regular file (seekable), bits 1-3: the read size,
// bits 4-6: the extension the file is named with (none, .zip, .7z, .gz, .rar, .xz, .bz2, .zst),
// bit 7: the file is [patch size, 2 bytes] [patch] [ROM], the patch applied to the ROM.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "memory_streams.h"
#include "rom/archive/zlibcodec.h"
#include "rom/bigendian.h"
#include "rom/rominput.h"

namespace {

using kovrel::RomInput;
using kovrel::testing::Bytes;
using kovrel::testing::kNever;
using kovrel::testing::MemorySource;

constexpr std::size_t kReadSizes[] = {1, 2, 3, 7, 512, 4096, 16384, 65536};
constexpr std::size_t kHeader = RomInput::kCopierHeaderSize;
constexpr std::size_t kBlock = RomInput::kSmdBlockSize;

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// The oracles, not the code under test.
__attribute__((no_sanitize("coverage"))) Bytes converted(const Bytes& in, RomInput::Layout layout) {
  Bytes out;
  switch (layout) {
    case RomInput::Layout::plain:
      return in;
    case RomInput::Layout::copierHeader:
      return Bytes(in.begin() + kHeader, in.end());
    case RomInput::Layout::byteSwapped:
      out = in;
      for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
        std::swap(out[i], out[i + 1]);
      }
      return out;
    case RomInput::Layout::smd:
      for (std::size_t at = kHeader; at + kBlock <= in.size(); at += kBlock) {
        for (std::size_t i = 0; i < kBlock / 2; ++i) {
          out.push_back(in[at + kBlock / 2 + i]);
          out.push_back(in[at + i]);
        }
      }
      return out;
  }
  return out;
}

// zlib's own unpacking of a whole gzip member, or false where it finds the file damaged.
__attribute__((no_sanitize("coverage"))) bool gunzip(const Bytes& in, Bytes& out) {
  z_stream z{};
  if (inflateInit2(&z, MAX_WBITS + 16) != Z_OK) {
    return false;
  }
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  Bytes block(1 << 16);
  int rc = Z_OK;
  while (rc == Z_OK && out.size() <= RomInput::kMaxSize) {
    z.next_out = block.data();
    z.avail_out = static_cast<uInt>(block.size());
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), block.data(), z.next_out);
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  const bool seekable = (data[0] & 1) != 0;
  const std::size_t readSize = kReadSizes[(data[0] >> 1) & 7];
  static const char* const kNames[] = {"f",     "f.zip", "f.7z",  "f.gz",
                                       "f.rar", "f.xz",  "f.bz2", "f.ZST"};
  const std::size_t named = (data[0] >> 4) & 7;
  Bytes file(data + 1, data + size);
  Bytes patch;
  const bool patched = (data[0] & 0x80) != 0;
  if (patched) {
    const std::size_t length = file.size() < 2 ? 0 : std::size_t{file[0]} << 8 | file[1];
    if (file.size() < 2 + length) {
      return 0;
    }
    patch.assign(file.begin() + 2, file.begin() + static_cast<std::ptrdiff_t>(2 + length));
    file.erase(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(2 + length));
  }

  kovrel::ZlibCodec codec;
  MemorySource source(file, readSize, kNever, seekable);
  MemorySource patchSource(patch, readSize, kNever, seekable);
  RomInput rom(source, codec);
  rom.setFileName(kNames[named]);
  if (patched) {
    rom.addPatch(patchSource, "p");
  }
  const RomInput::Refusal refusal = rom.open();
  if (!refusal.none()) {
    check(refusal.kind != RomInput::Refusal::Kind::readError);  // memory never fails
    check(refusal.kind != RomInput::Refusal::Kind::zipThroughPipe || !seekable);
    check(refusal.kind != RomInput::Refusal::Kind::misnamed || named != 0);
    return 0;
  }
  // A file named as an archive is read as an archive, or refused.
  check(named == 0 || rom.container() != RomInput::Container::none);
  // A file taken as it is shows no archive's first bytes.
  check(rom.container() != RomInput::Container::none || kovrel::packingOf(file).what == nullptr);
  // What a disc image is named by, known before any read: the plain ROM's own first bytes.
  constexpr std::size_t kNamedBy = 0x4000;
  const Bytes head = rom.plainHead(kNamedBy);
  const std::string title = rom.title();
  check(title.size() <= 48);
  const kovrel::StartProblem start = rom.startProblem();
  Bytes out;
  // A patched ROM of many MiB is handed out from memory: byte by byte it only costs time.
  Bytes block(patched ? kReadSizes[7] : readSize);
  kovrel::ReadResult got;
  do {
    got = rom.read(block.data(), block.size());
    check(got.size <= block.size());
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got.size));
    check(out.size() <= RomInput::kMaxSize || rom.layout() == RomInput::Layout::plain);
  } while (!got.failed() && got.size > 0);
  check(got.error == 0);

  const bool whole = !got.failed();
  if (patched) {
    // The patch's own readers are checked against a model elsewhere; here, what the layer
    // hands out is what it says it holds, an empty ROM included.
    check(!whole || rom.plainSize() == out.size());
    return 0;
  }
  if (whole) {
    check(rom.plainSize() == out.size());
    check(head.size() == std::min(kNamedBy, out.size()) &&
          std::equal(head.begin(), head.end(), out.begin()));
    // The start's warning speaks of the plain ROM's own bytes.
    using Why = kovrel::StartProblem::Why;
    constexpr std::size_t kVectorEnd = 8;
    check((start.why == Why::empty) == out.empty());
    check(start.why != Why::tooShort || out.size() < kVectorEnd);
    if (start.why == Why::oddVector || start.why == Why::vectorOutside) {
      check(out.size() >= kVectorEnd && start.vector == kovrel::readBe32(&out[4]));
      check((start.why == Why::oddVector) == ((start.vector & 1) != 0));
    }
  }
  // Nor does what an archive holds: it is never unpacked again, nor taken as the ROM.
  check(!whole || rom.container() == RomInput::Container::none ||
        rom.layout() != RomInput::Layout::plain || kovrel::packingOf(out).what == nullptr);
  switch (rom.container()) {
    case RomInput::Container::none:
      if (whole) {
        check(out == converted(file, rom.layout()));
      }
      break;
    case RomInput::Container::gzip: {
      Bytes unpacked;
      const bool valid = gunzip(file, unpacked);
      if (whole) {
        check(valid && out == converted(unpacked, rom.layout()));
      } else if (got.damage == kovrel::Damage::unpack) {
        check(!valid);
      }
      break;
    }
    case RomInput::Container::zip:
    case RomInput::Container::sevenZip:
      check(!whole || out.size() <= RomInput::kMaxSize);
      break;
  }
  return 0;
}
