// Reader for the header that opens a GameCube DOL: where each of its seven text and eleven data
// sections lies in the file and in memory, the BSS, and the entry point. The emulator's DOL is
// copied as it is; this only tells whether a console could start it.
#ifndef KOVRELINJECTOR_DOLHEADER_H
#define KOVRELINJECTOR_DOLHEADER_H

#include <cstddef>
#include <cstdint>

namespace kovrel {

class DolHeader {
 public:
  static constexpr std::size_t kSize = 0x100;
  static constexpr int kTextSections = 7;
  static constexpr int kDataSections = 11;
  // Main memory (MEM1, 24 MiB), above what the system keeps for itself.
  static constexpr std::uint32_t kLoadStart = 0x80003100;
  static constexpr std::uint32_t kMemoryEnd = 0x81800000;

  // The first fault that keeps a loader from starting the DOL.
  struct Fault {
    enum class What {
      none,
      cut,           // the file ends before its header does
      outside,       // a section or the BSS lies outside [kLoadStart, the loader's limit)
      pastFile,      // a section's bytes lie past the end of the file
      entryOutside,  // the entry point is in no text section
    };
    What what = What::none;
    int section = 0;  // 0 to 6 text, 7 to 17 data, 18 the BSS
    std::uint32_t start = 0;
    std::uint64_t end = 0;
    bool none() const { return what == What::none; }
  };
  static constexpr int kBss = kTextSections + kDataSections;
  static bool isText(int section) { return section < kTextSections; }

  // `head` holds the file's first `size` bytes (a header needs kSize); `fileSize` is the whole
  // DOL's. A loader takes nothing at or above `limit`: the end of memory, or the apploader of
  // a disc, which stands below it.
  static Fault check(const unsigned char* head, std::size_t size, std::uint64_t fileSize,
                     std::uint32_t limit = kMemoryEnd);
};

}  // namespace kovrel

#endif
