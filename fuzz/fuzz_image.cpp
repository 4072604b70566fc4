// Drives the data-file reader and the output-image writer in memory with a fuzzed data
// file and ROM, short reads, and read and write failures, and checks the image against a
// byte-by-byte model: a run that succeeds wrote exactly the complete image; a run that
// fails wrote a prefix of it and failed for a reason the inputs really had.
//
// The DOL header that chunk 0 opens with is checked against a model of the loader's rules,
// written apart from the reader.
//
// Input: [flags] [split, 2 bytes] [fault offset, 4 bytes] [data file ...] [ROM ...]
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/datafile.h"
#include "image/discimage.h"
#include "image/dolheader.h"
#include "image/injection.h"
#include "image/outputimage.h"
#include "memory_streams.h"

namespace {

using kovrel::DataFile;
using kovrel::OutputImage;
using kovrel::Result;
using kovrel::Status;
using kovrel::testing::Bytes;
using kovrel::testing::kNever;
using kovrel::testing::MemorySource;

constexpr std::size_t kPrefix = 7;
constexpr unsigned kReadSizes[] = {1, 2, 3, 7, 16, 4096, 65535, 0xFFFFFFFF};

enum Flag : unsigned {
  kReadSizeMask = 0x07,
  kRomFails = 0x08,
  kDataFails = 0x10,
  kDiskFills = 0x20,
  kLongRom = 0xE0,  // all three bits: repeat the ROM past the end of the area
};

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// What a complete run writes, each chunk cut where the data file runs out: `head`, then
// `fill` bytes of 0xFF, then `tail`; and whether the data file satisfies every rule. The
// fill is a count, so that no run has to build or compare 4 MiB of it.
struct Model {
  std::uint64_t chunk0 = 0;  // bytes of chunk 0 the data file holds
  Bytes head;                // chunk 0 and the ROM
  std::uint64_t fill = 0;
  Bytes tail;  // chunk 1, the security block, chunk 2
  bool complete = true;

  std::uint64_t size() const { return head.size() + fill + tail.size(); }
};

// The oracle, not the code under test: tracing its loops would only slow the fuzzer.
__attribute__((no_sanitize("coverage"))) void model(const Bytes& datafile, const Bytes& rom,
                                                    Model& m) {
  m.head.clear();
  m.tail.clear();
  m.fill = 0;
  m.chunk0 = 0;
  m.complete = datafile.size() >= DataFile::kHeaderSize;
  if (!m.complete) {
    return;
  }
  std::array<std::uint64_t, 3> c{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint32_t raw = static_cast<std::uint32_t>(datafile[4 * i]) << 24 |
                              static_cast<std::uint32_t>(datafile[4 * i + 1]) << 16 |
                              static_cast<std::uint32_t>(datafile[4 * i + 2]) << 8 |
                              datafile[4 * i + 3];
    c[i] = (raw & 0x80000000U) != 0 ? 0 : raw;
  }
  std::uint64_t at = DataFile::kHeaderSize;
  auto chunk = [&](std::size_t i, Bytes& into) {
    const std::uint64_t end = std::min<std::uint64_t>(at + c[i], datafile.size());
    if (at < end) {
      into.insert(into.end(), datafile.begin() + static_cast<std::ptrdiff_t>(at),
                  datafile.begin() + static_cast<std::ptrdiff_t>(end));
    }
    at += c[i];
    const bool needsNext = i < 2 && c[i] > 0;
    m.complete = m.complete && datafile.size() >= at + (needsNext ? 1 : 0);
  };
  chunk(0, m.head);
  m.chunk0 = m.head.size();
  std::array<unsigned char, 12> lanes{};
  const std::size_t romsize = std::min<std::size_t>(rom.size(), OutputImage::kRomAreaSize);
  for (std::size_t k = 0; k < romsize; ++k) {
    lanes[k % 12] ^= rom[k];
  }
  m.head.insert(m.head.end(), rom.begin(), rom.begin() + static_cast<std::ptrdiff_t>(romsize));
  m.fill = OutputImage::kRomAreaSize - romsize;
  chunk(1, m.tail);
  for (int shift = 24; shift >= 0; shift -= 8) {
    m.tail.push_back(static_cast<unsigned char>(romsize >> shift));
  }
  for (const unsigned char lane : lanes) {
    m.tail.push_back(static_cast<unsigned char>(~lane));
  }
  chunk(2, m.tail);
}

std::uint32_t be32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Whether a loader that takes nothing at or above `limit` starts the DOL of `fileSize` bytes
// whose 256-byte header is `h`.
__attribute__((no_sanitize("coverage"))) bool startable(const unsigned char* h,
                                                        std::uint64_t fileSize,
                                                        std::uint32_t limit) {
  bool entryInText = false;
  const std::uint32_t entry = be32(h + 0xE0);
  for (std::size_t i = 0; i < 19; ++i) {
    const bool bss = i == 18;
    const std::uint64_t address = be32(h + (bss ? 0xD8 : 0x48 + 4 * i));
    const std::uint64_t length = be32(h + (bss ? 0xDC : 0x90 + 4 * i));
    if (length == 0) {
      continue;
    }
    if (address < 0x80003100 || address + length > limit) {
      return false;
    }
    if (!bss && std::uint64_t{be32(h + 4 * i)} + length > fileSize) {
      return false;
    }
    entryInText = entryInText || (i < 7 && entry >= address && entry < address + length);
  }
  return entryInText;
}

// An output that compares what it is given with the model as it arrives, and can run out
// of room at a chosen size.
class CheckingSink : public kovrel::Sink {
 public:
  CheckingSink(const Model& m, std::uint64_t capacity) : model_(m), capacity_(capacity) {}

  Result write(const unsigned char* src, std::size_t size) override {
    const std::uint64_t room = capacity_ - std::min(capacity_, written_);
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, room));
    expect(src, n);
    return n == size ? Result{} : Result{Status::writeError, ENOSPC};
  }

  Result writeRepeated(const unsigned char* block, std::size_t size, std::uint64_t count) override {
    // Repeats that fall inside the fill and fit need only be compared once.
    const std::uint64_t fillEnd = model_.head.size() + model_.fill;
    if (std::all_of(block, block + size, [](unsigned char b) { return b == OutputImage::kFill; })) {
      while (count > 0 && written_ >= model_.head.size() && written_ + size <= fillEnd &&
             written_ + size <= capacity_) {
        written_ += size;
        --count;
      }
    }
    return Sink::writeRepeated(block, size, count);
  }

  std::uint64_t written() const { return written_; }

 private:
  // Checks the next `n` bytes against the model image.
  void expect(const unsigned char* src, std::size_t n) {
    check(written_ + n <= model_.size());
    for (std::size_t done = 0; done < n;) {
      const std::uint64_t at = written_ + done;
      const std::uint64_t fillEnd = model_.head.size() + model_.fill;
      std::size_t run = 0;
      if (at < model_.head.size()) {
        run = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, model_.head.size() - at));
        check(std::memcmp(src + done, &model_.head[static_cast<std::size_t>(at)], run) == 0);
      } else if (at < fillEnd) {
        run = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, fillEnd - at));
        check(std::all_of(src + done, src + done + run,
                          [](unsigned char b) { return b == OutputImage::kFill; }));
      } else {
        run = n - done;
        check(std::memcmp(src + done, &model_.tail[static_cast<std::size_t>(at - fillEnd)], run) ==
              0);
      }
      done += run;
    }
    written_ += n;
  }

  const Model& model_;
  std::uint64_t capacity_;
  std::uint64_t written_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kPrefix) {
    return 0;
  }
  const unsigned flags = data[0];
  const std::size_t rest = size - kPrefix;
  const std::size_t split = (static_cast<std::size_t>(data[1]) << 8 | data[2]) % (rest + 1);
  const std::size_t fault = static_cast<std::size_t>(data[3]) << 24 |
                            static_cast<std::size_t>(data[4]) << 16 |
                            static_cast<std::size_t>(data[5]) << 8 | data[6];
  const Bytes datafileBytes(data + kPrefix, data + kPrefix + split);
  Bytes rom(data + kPrefix + split, data + size);
  // Rare on purpose: a run over a full ROM area costs fifty ordinary ones.
  const bool longRom = (flags & kLongRom) == kLongRom && (fault & 0xF0) == 0 && !rom.empty();
  if (longRom) {
    const std::size_t want = OutputImage::kRomAreaSize + 1 + fault % 4096;
    while (rom.size() < want) {
      rom.insert(
          rom.end(), rom.begin(),
          rom.begin() + static_cast<std::ptrdiff_t>(std::min(rom.size(), want - rom.size())));
    }
  }
  // Byte-sized reads over 4 MiB would take the fuzzer's time for nothing new.
  const unsigned readSize = std::max(kReadSizes[flags & kReadSizeMask], longRom ? 4096U : 1U);

  static Model m;  // kept between runs, so its buffers are not allocated anew each time
  model(datafileBytes, rom, m);

  MemorySource datafileStream(datafileBytes, readSize, (flags & kDataFails) != 0 ? fault : kNever);
  MemorySource romfile(rom, readSize, (flags & kRomFails) != 0 ? fault % (rom.size() + 1) : kNever);
  CheckingSink outfile(m, (flags & kDiskFills) != 0 ? fault % (m.size() + 1) : UINT64_MAX);
  DataFile datafile(datafileStream);
  if (!datafile.present()) {
    check(datafileBytes.empty() || (flags & kDataFails) != 0);
    return 0;
  }
  // Every byte written was checked against the model as it came, so the output is always
  // a prefix of the model image; what is left is whether the outcome fits the inputs.
  const kovrel::Injection done = kovrel::inject(datafile, romfile, outfile);
  const Result r = done.failure ? done.failure->result : Result{};
  // The area, and one byte more only to tell whether the ROM was cut.
  check(romfile.requested() <= OutputImage::kRomAreaSize + 1);
  check(!done.romCut || rom.size() > OutputImage::kRomAreaSize);
  if (done.header && (!done.failure || done.failure->stage > kovrel::Stage::chunk0)) {
    // Told from the bytes as written, whatever the reads gave at a time.
    using What = kovrel::DolHeader::Fault::What;
    const std::uint64_t dolSize = kovrel::dolSize(*done.header);
    if (m.chunk0 < kovrel::DolHeader::kSize) {
      check(done.dolFault.what == What::cut);
    } else {
      check(done.dolFault.none() == startable(m.head.data(), dolSize, 0x81800000));
      const bool inDisc = kovrel::DolHeader::check(m.head.data(), kovrel::DolHeader::kSize, dolSize,
                                                   kovrel::DiscImage::kApploaderBase)
                              .none();
      check(inDisc == startable(m.head.data(), dolSize, kovrel::DiscImage::kApploaderBase));
    }
  }
  if (!done.failure || done.failure->stage > kovrel::Stage::romArea) {
    check(done.header.has_value());
    check(done.romCut == (rom.size() > OutputImage::kRomAreaSize &&
                          romfile.consumed() > OutputImage::kRomAreaSize));
  }
  switch (r.status) {
    case Status::ok:
      check(m.complete && outfile.written() == m.size());
      break;
    case Status::truncated:
      check(!m.complete);
      break;
    case Status::readError:
      check((flags & (kRomFails | kDataFails)) != 0);
      break;
    case Status::writeError:
      check((flags & kDiskFills) != 0 && outfile.written() < m.size());
      break;
    case Status::damaged:
      check(false);  // memory holds what it says it holds
      break;
  }
  return 0;
}
