/*
 * Splits a forward-only stream into a decoded header and chunks copied to a sink. need() refills
 * one shared window, begin_ to end_, once it is empty; readHeader and copyChunk consume from it,
 * so bytes read ahead by one call serve the next. The header must therefore be read first, then
 * the chunks in index order.
 */
#include "image/datafile.h"

#include <algorithm>
#include <cstring>

#include "rom/bigendian.h"

namespace kovrel {

namespace {
// The three 4-byte lengths fill bytes 0 to 11.
constexpr std::size_t kEmuverOffset = 12;
constexpr std::size_t kGcverOffset = 14;
// The last chunk is the only one that may end the file.
constexpr std::size_t kLastChunk = DataFile::kChunkCount - 1;
}  // namespace

DataFile::Header DataFile::decodeHeader(const std::array<unsigned char, kHeaderSize>& bytes) {
  Header header;
  for (std::size_t i = 0; i < kChunkCount; ++i) {
    header.chunk[i] = static_cast<std::int32_t>(readBe32(&bytes[4 * i]));
  }
  for (std::size_t i = 0; i < 2; ++i) {
    header.emuver[i] = static_cast<std::int8_t>(bytes[kEmuverOffset + i]);
    header.gcver[i] = static_cast<std::int8_t>(bytes[kGcverOffset + i]);
  }
  return header;
}

DataFile::DataFile(Source& datafile) : datafile_(datafile), copy_(new unsigned char[kBlockSize]) {}

Result DataFile::need() {
  if (buffered() > 0) {
    return {};
  }
  const ReadResult got = datafile_.read(copy_.get(), kBlockSize);
  if (got.failed()) {
    return readFailure(got);
  }
  begin_ = 0;
  end_ = got.size;
  return got.size > 0 ? Result{} : Result{Status::truncated, 0};
}

bool DataFile::present() {
  return need().ok();
}

Result DataFile::readHeader(Header& header) {
  std::array<unsigned char, kHeaderSize> bytes{};
  std::size_t have = 0;
  // A read may return less than the header needs: after 10 bytes, the next pass takes at most 6.
  while (have < kHeaderSize) {
    if (const Result r = need(); !r.ok()) {
      return r;
    }
    const std::size_t n = std::min(kHeaderSize - have, buffered());
    std::memcpy(&bytes[have], &copy_[begin_], n);
    begin_ += n;
    have += n;
  }
  header = decodeHeader(bytes);
  return {};
}

Result DataFile::copyChunk(std::size_t index, std::int32_t length, Sink& outfile) {
  const std::uint64_t size = chunkSize(length);
  for (std::uint64_t left = size; left > 0;) {
    // Direct transfer waits until the window is empty, or later bytes would overtake buffered
    // ones. If it falls short, need() below tells end of file from failure.
    if (buffered() == 0) {
      left -= outfile.transferFrom(datafile_, left);
      if (left == 0) {
        break;
      }
    }
    if (const Result r = need(); !r.ok()) {
      return r;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffered()));
    if (const Result r = outfile.write(&copy_[begin_], n); !r.ok()) {
      return r;
    }
    begin_ += n;
    left -= n;
  }
  // Only peeks: the byte stays buffered as the start of the next chunk.
  if (size > 0 && index < kLastChunk) {
    if (const Result r = need(); !r.ok()) {
      return r;
    }
  }
  return {};
}

}  // namespace kovrel
