#include "rom/archive/zlibcodec.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "rom/crc32hardware.h"

namespace kovrel {

namespace {

// zlib counts in unsigned int.
uInt clampCount(std::size_t size) {
  return static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
}

class Inflater : public Source {
 public:
  Inflater(Codec::Format format, Source& packed) : packed_(packed), in_(new Bytef[kBlockSize]) {
    // Negative window bits: raw deflate; 16 added: a gzip wrapper, checked by zlib; as they
    // are, a zlib stream.
    const int windowBits = format == Codec::Format::deflate ? -MAX_WBITS
                           : format == Codec::Format::gzip  ? MAX_WBITS + 16
                                                            : MAX_WBITS;
    if (inflateInit2(&stream_, windowBits) != Z_OK) {
      pending_ = {0, ENOMEM};
    } else {
      initialised_ = true;
    }
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() override {
    if (initialised_) {
      inflateEnd(&stream_);
    }
  }

  ReadResult read(unsigned char* dst, std::size_t capacity) override {
    if (pending_.failed() || ended_ || capacity == 0) {
      return pending_;
    }
    stream_.next_out = dst;
    stream_.avail_out = clampCount(capacity);
    const uInt room = stream_.avail_out;
    while (stream_.avail_out == room) {
      if (stream_.avail_in == 0 && !inputEnded_) {
        const ReadResult got = packed_.read(in_.get(), kBlockSize);
        if (got.failed()) {
          return got;
        }
        inputEnded_ = got.size == 0;
        stream_.next_in = in_.get();
        stream_.avail_in = static_cast<uInt>(got.size);
      }
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
        // Whatever follows the stream is not part of it: a second member, or garbage.
        const ReadResult after =
            stream_.avail_in > 0 ? ReadResult{1, 0} : packed_.read(in_.get(), 1);
        if (after.failed()) {
          pending_ = after;
        } else if (after.size > 0) {
          pending_ = {0, 0, Damage::unpack};
        }
        break;
      }
      if (rc == Z_MEM_ERROR) {
        pending_ = {0, ENOMEM};
        break;
      }
      // Z_BUF_ERROR with all input gone: the stream is cut short.
      if (rc != Z_OK && !(rc == Z_BUF_ERROR && !inputEnded_)) {
        pending_ = {0, 0, Damage::unpack};
        break;
      }
    }
    const std::size_t produced = room - stream_.avail_out;
    return produced > 0 ? ReadResult{produced, 0} : pending_;
  }

 private:
  Source& packed_;
  std::unique_ptr<Bytef[]> in_;
  z_stream stream_{};
  bool initialised_ = false;
  bool inputEnded_ = false;
  bool ended_ = false;
  ReadResult pending_;  // what follows the bytes already given: the end, or a fault
};

}  // namespace

// zlib's CRC-32, with the processor's instructions where it has them.
std::uint32_t ZlibCodec::crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  return fastCrc32(crc, data, size);
}

std::unique_ptr<Source> ZlibCodec::unpack(Format format, Source& packed) {
  return std::make_unique<Inflater>(format, packed);
}

}  // namespace kovrel
