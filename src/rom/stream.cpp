/*
 * Gathers a source's short reads into one block, which falls short only at the end of input.
 */
#include "rom/stream.h"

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

}  // namespace kovrel
