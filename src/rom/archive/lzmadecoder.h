// LZMA and LZMA2, as 7-Zip's coders hold them: a raw stream with its properties apart and
// its unpacked size known. Our own decoder, so that every front end (the command line on each
// system, the page) runs the same C++ and decides the same.
#ifndef KOVRELINJECTOR_LZMADECODER_H
#define KOVRELINJECTOR_LZMADECODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "rom/stream.h"

namespace kovrel {

class LzmaDecoder : public Source {
 public:
  enum class Variant { lzma, lzma2 };
  struct Setup {
    Variant variant = Variant::lzma;
    std::vector<unsigned char> properties;  // LZMA: lc/lp/pb and the dictionary; LZMA2: one byte
    std::uint64_t unpackedSize = 0;         // what the stream must unpack to, exactly
  };

  // The bytes of history the stream needs: the smaller of its dictionary and what it unpacks
  // to. Nothing where the properties are not valid.
  static std::optional<std::uint64_t> windowSize(const Setup& setup);

  // `setup` must have a windowSize(); the window is allocated here, so the caller bounds it.
  LzmaDecoder(const Setup& setup, Source& packed);
  LzmaDecoder(const LzmaDecoder&) = delete;
  LzmaDecoder& operator=(const LzmaDecoder&) = delete;
  ~LzmaDecoder() override;

  // Damage::unpack for a stream that is not valid, is cut short, or does not end exactly at
  // its unpacked size.
  ReadResult read(unsigned char* dst, std::size_t capacity) override;

  // Every byte the stream gave, from its first, while the window still holds them all.
  const unsigned char* history(std::uint64_t& size) const;

 private:
  class State;
  std::unique_ptr<State> state_;
};

}  // namespace kovrel

#endif
