// The command line's codec: Debian's zlib.
#ifndef KOVRELINJECTOR_ZLIBCODEC_H
#define KOVRELINJECTOR_ZLIBCODEC_H

#include "rom/codec.h"

namespace kovrel {

class ZlibCodec : public Codec {
 public:
  std::uint32_t crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) override;
  std::unique_ptr<Source> unpack(Format format, Source& packed) override;
};

}  // namespace kovrel

#endif
