// Reader for the template package: a 16-byte header followed by three opaque chunks
// of the emulator's DOL, read once, front to back.
#ifndef KOVRELINJECTOR_DATAFILE_H
#define KOVRELINJECTOR_DATAFILE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "rom/stream.h"

namespace kovrel {

class DataFile {
 public:
  static constexpr const char* kName = "kovrel.bin";
  static constexpr std::size_t kHeaderSize = 16;
  static constexpr std::size_t kChunkCount = 3;

  struct Header {
    std::array<std::int32_t, kChunkCount> chunk{};  // signed: a negative length is empty
    std::array<std::int8_t, 2> emuver{};
    std::array<std::int8_t, 2> gcver{};
  };

  static Header decodeHeader(const std::array<unsigned char, kHeaderSize>& bytes);
  static std::uint64_t chunkSize(std::int32_t length) {
    return length > 0 ? static_cast<std::uint64_t>(length) : 0;
  }

  explicit DataFile(Source& datafile);

  // True when the file yields at least one byte; a missing, unreadable or empty file does not.
  bool present();

  // Status::truncated when the file ends inside the header.
  Result readHeader(Header& header);

  // Copies chunk `index` to `outfile`. The file must hold the whole chunk and, after chunks
  // 0 and 1, at least one byte more; otherwise whatever it did hold is copied and the
  // result is Status::truncated.
  Result copyChunk(std::size_t index, std::int32_t length, Sink& outfile);

 private:
  // Makes at least one unread byte buffered, or says why there is none.
  Result need();
  std::size_t buffered() const { return end_ - begin_; }

  Source& datafile_;
  std::unique_ptr<unsigned char[]> copy_;  // left uninitialised: every byte used was read
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace kovrel

#endif
