// Drives the 7-Zip reader and the decoder behind it with a fuzzed archive, read at any read
// size, through the ROM layer's container stage, and checks the member it yields against
// liblzma's raw decoding of the same block (or the stored bytes, for Copy): the same bytes, or
// a refusal; whatever the header claims, memory stays bounded and nothing past 64 MiB comes out.
//
// Input: [flags] [archive]; flags bits 0-2: the read size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lzma_reference.h"
#include "memory_streams.h"
#include "rom/archive/sevenziparchive.h"
#include "rom/archive/zlibcodec.h"
#include "rom/container.h"

namespace {

using kovrel::ContainerInput;
using kovrel::SevenZipArchive;
using kovrel::testing::Bytes;
using kovrel::testing::kNever;
using kovrel::testing::MemorySource;

constexpr std::size_t kReadSizes[] = {1, 2, 3, 7, 512, 4096, 16384, 65536};

void check(bool condition, int line = __builtin_LINE()) {
  if (!condition) {
    (void)std::fprintf(stderr, "fuzz_7z.cpp:%d: check failed\n", line);
    std::abort();
  }
}

// The member as the reference has it: its block unpacked whole by liblzma, or stored. Left
// empty, with true, where liblzma has no reading of the block (LZMA's lc + lp over 4).
__attribute__((no_sanitize("coverage"))) bool expected(const Bytes& file,
                                                       const SevenZipArchive::Folder& folder,
                                                       const SevenZipArchive::Member& member,
                                                       Bytes& out) {
  const Bytes packed(
      file.begin() + static_cast<std::ptrdiff_t>(folder.packedOffset),
      file.begin() + static_cast<std::ptrdiff_t>(folder.packedOffset + folder.packedSize));
  Bytes block;
  const std::optional<kovrel::LzmaDecoder::Setup> setup = SevenZipArchive::lzmaSetup(folder);
  if (!setup) {
    block = packed;  // Copy
  } else {
    if (!kovrel::testing::liblzmaTakes(*setup)) {
      out.clear();
      return true;
    }
    // Damage past the member shows only where the member ends the block: the rest is never
    // decoded.
    const bool whole = kovrel::testing::liblzmaDecode(*setup, packed, block);
    if (!whole && member.offset + member.size == folder.unpackedSize) {
      return false;
    }
  }
  if (member.offset + member.size > block.size()) {
    return false;
  }
  out.assign(block.begin() + static_cast<std::ptrdiff_t>(member.offset),
             block.begin() + static_cast<std::ptrdiff_t>(member.offset + member.size));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  const std::size_t readSize = kReadSizes[data[0] & 7];
  const Bytes file(data + 1, data + size);

  kovrel::ZlibCodec codec;
  MemorySource source(file, readSize, kNever, true);
  ContainerInput input(source, codec);
  const kovrel::RomRefusal refusal = input.open(0x8008, true);
  if (!refusal.none() || input.kind() != kovrel::Container::sevenZip) {
    check(refusal.kind != kovrel::RomRefusal::Kind::readError);  // memory never fails
    return 0;
  }
  Bytes out;
  Bytes block(readSize);
  kovrel::ReadResult got;
  do {
    got = input.read(block.data(), block.size());
    check(got.size <= block.size());
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got.size));
    check(out.size() <= kovrel::kMaxRomSize);
  } while (!got.failed() && got.size > 0);
  check(got.error == 0);
  // Checked whole before it was handed out, the member reads whole.
  check(!got.failed());

  // The same archive, read by the reader alone, names the same member in a block the
  // reference unpacks to the same bytes.
  MemorySource again(file, kNever, kNever, true);
  SevenZipArchive archive(again, file.size(), codec);
  SevenZipArchive::Member member;
  std::vector<std::string> names;
  check(archive.findRom(member, names) == SevenZipArchive::Problem::none);
  check(member.size == out.size());
  Bytes reference;
  check(expected(file, archive.folder(member.folder), member, reference));
  check(reference == out || reference.empty());
  return 0;
}
