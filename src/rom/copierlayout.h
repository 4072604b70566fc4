// The ROM layer's second stage: the layouts copiers dumped cartridges in, told from the
// content's first bytes and put back in plain order block by block.
#ifndef KOVRELINJECTOR_COPIERLAYOUT_H
#define KOVRELINJECTOR_COPIERLAYOUT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "rom/cartridgeheader.h"

namespace kovrel {

enum class Layout { plain, smd, byteSwapped, copierHeader };

class CopierLayout {
 public:
  static constexpr std::size_t kSystemOffset = CartridgeHeader::kSystemOffset;
  static constexpr std::size_t kSystemSize = CartridgeHeader::kSystemSize;
  static constexpr std::size_t kCopierHeaderSize = 512;
  static constexpr std::size_t kSmdBlockSize = 16384;
  // Enough to tell every layout: a copier header and one whole SMD block.
  static constexpr std::size_t kHeadSize = kCopierHeaderSize + kSmdBlockSize;

  struct Found {
    Layout layout = Layout::plain;
    bool realHeader = false;  // the system field holds "SEGA", once the layout is undone
    bool cutBlock = false;    // an SMD dump whose size is no whole number of blocks
  };
  // What the content's first bytes show. Only where the plain content lacks the system field
  // and a conversion gives it is the conversion chosen, so a plain ROM never changes. A copier
  // header is dropped from `head`; `contentSize`, where known, shows a cut SMD dump.
  static Found detect(std::vector<unsigned char>& head, std::optional<std::uint64_t> contentSize);

  // Puts a block of `layout` in plain order, in place: a whole SMD block, or an even count of
  // byte-swapped bytes.
  static void toPlain(Layout layout, unsigned char* block, std::size_t size);
};

}  // namespace kovrel

#endif
