// liblzma's raw decoder, as the reference our LZMA and LZMA2 decoder is held to in the tests
// and the fuzz targets (Linux only: liblzma is a test-only dependency).
#ifndef KOVRELINJECTOR_TESTS_LZMA_REFERENCE_H
#define KOVRELINJECTOR_TESTS_LZMA_REFERENCE_H

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rom/archive/lzmadecoder.h"

namespace kovrel::testing {

// Whether liblzma takes these properties at all: it holds LZMA's lc + lp to 4, as LZMA2 does,
// where LZMA itself (and 7-Zip) allows lc up to 8 and lp up to 4.
inline bool liblzmaTakes(const LzmaDecoder::Setup& setup) {
  const std::vector<unsigned char>& p = setup.properties;
  return setup.variant == LzmaDecoder::Variant::lzma2 ||
         (!p.empty() && p[0] % 9U + p[0] / 9U % 5U <= 4);
}

// What liblzma makes of `stream` with the same properties and unpacked size: true where the
// stream unpacks to that size exactly, false where liblzma refuses it; `out` holds what it gave.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
inline bool
liblzmaDecode(const LzmaDecoder::Setup& setup, const std::vector<unsigned char>& stream,
              std::vector<unsigned char>& out) {
  const std::vector<unsigned char>& p = setup.properties;
  lzma_options_lzma options{};
  lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (setup.variant == LzmaDecoder::Variant::lzma2) {
    if (p.size() != 1 || p[0] > 40) {
      return false;
    }
    options.dict_size = p[0] == 40 ? 0xFFFFFFFF : (2U | (p[0] & 1U)) << (p[0] / 2U + 11U);
    filters[0] = {LZMA_FILTER_LZMA2, &options};
  } else {
    if (p.size() != 5) {
      return false;
    }
    options.lc = p[0] % 9U;
    options.lp = p[0] / 9U % 5U;
    options.pb = p[0] / 45U;
    options.dict_size = std::uint32_t{p[1]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]} << 16 |
                        std::uint32_t{p[4]} << 24;
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, setup.unpackedSize);
    filters[0] = {LZMA_FILTER_LZMA1EXT, &options};
  }
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&z, filters) != LZMA_OK) {
    return false;
  }
  out.assign(static_cast<std::size_t>(setup.unpackedSize) + 1, 0);  // one more, to see a
                                                                    // stream run past it
  z.next_in = stream.data();
  z.avail_in = stream.size();
  z.next_out = out.data();
  z.avail_out = out.size();
  const lzma_ret ret = lzma_code(&z, LZMA_FINISH);
  const bool whole = ret == LZMA_STREAM_END && z.total_out == setup.unpackedSize;
  lzma_end(&z);
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(z.total_out, setup.unpackedSize)));
  return whole;
}

}  // namespace kovrel::testing

#endif
