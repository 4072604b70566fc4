#include "rom/stream.h"

#include <algorithm>

namespace kovrel {

ReadResult readFully(Source& source, unsigned char* dst, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ReadResult got = source.read(dst + done, size - done);
    if (got.failed()) {
      // Bytes that earlier passes stored in `dst` go uncounted here.
      return got;
    }
    if (got.size == 0) {
      break;
    }
    done += got.size;
  }
  return {done, 0};
}

void reserveWithin(std::vector<unsigned char>& bytes, std::size_t size, std::size_t limit) {
  if (size > bytes.capacity()) {
    // Where the next doubling would pass the limit, this step goes to the limit itself: two
    // steps near it would hold the old bytes beside nearly twice as many.
    std::size_t room = std::max(size, 2 * bytes.capacity());
    room = room > limit / 2 ? std::max(size, limit) : room;
    bytes.reserve(room);
  }
}

ReadResult readWithin(Source& source, std::vector<unsigned char>& bytes, std::size_t most) {
  const std::size_t start = bytes.size();
  while (bytes.size() - start < most) {
    const std::size_t asked = std::min(kBlockSize, most - (bytes.size() - start));
    const std::size_t at = bytes.size();
    reserveWithin(bytes, at + asked, start + most);
    bytes.resize(at + asked);
    const ReadResult got = source.read(bytes.data() + at, asked);
    bytes.resize(at + (got.failed() ? 0 : got.size));
    if (got.failed()) {
      return got;
    }
    if (got.size == 0) {
      break;
    }
  }
  return {bytes.size() - start, 0};
}

}  // namespace kovrel
