// Bytes that compress as a GameCube program does, for the deflater's tests and its benchmark:
// PowerPC functions (a frame, loads and stores off a few registers, calls whose offsets differ
// at every site), tables of pointers and floats, and strings, all from a fixed seed.
#ifndef KOVRELINJECTOR_TESTS_EXECUTABLE_LIKE_H
#define KOVRELINJECTOR_TESTS_EXECUTABLE_LIKE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kovrel::testing {

class ExecutableLike {
 public:
  static std::vector<unsigned char> make(std::size_t size, std::uint32_t seed = 1) {
    ExecutableLike image(size, seed);
    while (image.bytes_.size() < size) {
      const std::uint32_t kind = image.below(100);
      if (kind < 70) {
        image.function();
      } else if (kind < 82) {
        image.pointers();
      } else if (kind < 92) {
        image.strings();
      } else if (kind < 97) {
        image.floats();
      } else {
        image.bytes_.resize(image.bytes_.size() + std::size_t{4} * image.below(64), 0);
      }
    }
    image.bytes_.resize(size);
    return image.bytes_;
  }

 private:
  static constexpr std::uint32_t kBase = 0x80003100;  // where a DOL's text is loaded
  static constexpr std::uint32_t kData = 0x80400000;

  ExecutableLike(std::size_t size, std::uint32_t seed) : state_(seed * 2654435761U + 1) {
    bytes_.reserve(size + 4096);
  }

  std::uint32_t next() {  // xorshift32
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  // Mostly the few registers a compiler reaches for first.
  std::uint32_t reg() {
    static constexpr std::uint32_t kCommon[] = {3, 4, 5, 0, 31, 30, 6, 29, 3, 4, 28, 7};
    return below(8) == 0 ? below(32) : kCommon[below(sizeof kCommon / sizeof kCommon[0])];
  }
  std::uint32_t pc() const { return kBase + static_cast<std::uint32_t>(bytes_.size()); }

  void word(std::uint32_t w) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes_.push_back(static_cast<unsigned char>(w >> shift));
    }
  }
  void dForm(std::uint32_t op, std::uint32_t d, std::uint32_t a, std::uint32_t imm) {
    word(op << 26 | d << 21 | a << 16 | (imm & 0xFFFF));
  }

  void function() {
    const std::uint32_t frame = 16 * (1 + below(6));
    functions_.push_back(pc());
    dForm(37, 1, 1, 0U - frame);  // stwu r1,-frame(r1)
    word(0x7C0802A6);             // mflr r0
    dForm(36, 0, 1, frame + 4);   // stw r0,frame+4(r1)
    dForm(36, 31, 1, frame - 4);  // stw r31,frame-4(r1)
    word(0x7C7F1B78);             // mr r31,r3
    for (std::uint32_t n = 8 + below(60); n > 0; --n) {
      // Each draw stands alone: the order a call's arguments are worked out in is the
      // compiler's, and every build must make the same bytes.
      const std::uint32_t k = below(100);
      const std::uint32_t d = reg();
      const std::uint32_t a = reg();
      if (k < 20 && bytes_.size() > 4096) {
        // A sequence the compiler made before: an idiom, an inlined helper.
        const std::size_t length = std::size_t{4} * (2 + below(12));
        const std::size_t from =
            std::size_t{4} * below(static_cast<std::uint32_t>((bytes_.size() - length) / 4));
        for (std::size_t i = 0; i < length; ++i) {
          const unsigned char b = bytes_[from + i];
          bytes_.push_back(b);
        }
      } else if (k < 30) {
        dForm(32, d, a, 4 * below(below(2) == 0 ? 4 : 32));  // lwz
      } else if (k < 40) {
        dForm(36, d, a, 4 * below(32));  // stw
      } else if (k < 50) {
        dForm(14, d, a, below(8) == 0 ? next() : below(64));  // addi
      } else if (k < 58) {
        dForm(14, d, 0, below(16));  // li
      } else if (k < 64) {
        const std::uint32_t address = kData + 8 * below(512);  // one of the globals
        dForm(15, d, 0, (address + 0x8000) >> 16);             // lis
        dForm(14, d, d, address);                              // addi
      } else if (k < 72) {
        dForm(11, 0, a, below(32));                // cmpwi
        word(0x40820000 | (4 * (1 + below(30))));  // bne
      } else if (k < 82 && !functions_.empty()) {
        const std::uint32_t target =
            functions_[below(static_cast<std::uint32_t>(functions_.size()))];
        word(0x48000001 | ((target - pc()) & 0x03FFFFFC));  // bl
      } else if (k < 88) {
        word(0x7C000378 | d << 21 | a << 16 | d << 11);  // mr
      } else if (k < 94) {
        const std::uint32_t shift = below(32);
        const std::uint32_t mask = below(32);
        word(21U << 26 | d << 21 | a << 16 | shift << 11 | mask << 6 | 31 << 1);  // rlwinm
      } else {
        const std::uint32_t op = 48 + 4 * below(2);  // lfs, stfs
        const std::uint32_t f = below(32);
        dForm(op, f, a, 4 * below(16));
      }
    }
    dForm(32, 0, 1, frame + 4);   // lwz r0,frame+4(r1)
    dForm(32, 31, 1, frame - 4);  // lwz r31,frame-4(r1)
    word(0x7C0803A6);             // mtlr r0
    dForm(14, 1, 1, frame);       // addi r1,r1,frame
    word(0x4E800020);             // blr
  }

  void pointers() {
    std::uint32_t at = kBase + 4 * below(0x80000);
    for (std::uint32_t n = 4 + below(60); n > 0; --n) {
      word(below(4) == 0 && !functions_.empty()
               ? functions_[below(static_cast<std::uint32_t>(functions_.size()))]
               : at);
      at += 4 * (1 + below(16));
    }
  }

  void strings() {
    static constexpr const char* kWords[] = {
        "error",  "file", "card",   "memory", "save",   "load",  "the",        "not",
        "found",  "%s",   "%d",     "audio",  "video",  "pad",   "controller", "%08x",
        "failed", "init", "stream", "buffer", "Kovrel", "frame", "rom",        "size",
        "disc",   "read", "write",  "open",   "close",  "sound"};
    for (std::uint32_t n = 1 + below(12); n > 0; --n) {
      for (std::uint32_t w = 1 + below(6); w > 0; --w) {
        for (const char* c = kWords[below(sizeof kWords / sizeof kWords[0])]; *c != '\0'; ++c) {
          bytes_.push_back(static_cast<unsigned char>(*c));
        }
        bytes_.push_back(w > 1 ? ' ' : '\n');
      }
      do {
        bytes_.push_back(0);
      } while (bytes_.size() % 4 != 0);
    }
  }

  void floats() {
    static constexpr std::uint32_t kCommon[] = {0x00000000, 0x3F800000, 0x3F000000, 0x40000000,
                                                0xBF800000, 0x43300000, 0x3E800000};
    for (std::uint32_t n = 2 + below(30); n > 0; --n) {
      word(below(3) == 0 ? 0x3C000000 | (next() & 0x03FFFFFF)
                         : kCommon[below(sizeof kCommon / sizeof kCommon[0])]);
    }
  }

  std::vector<unsigned char> bytes_;
  std::vector<std::uint32_t> functions_;
  std::uint32_t state_;
};

}  // namespace kovrel::testing

#endif
