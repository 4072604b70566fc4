/*
 * Unpacks LZMA and LZMA2 streams, pulling packed bytes from a Source into an input buffer and
 * writing unpacked ones to a circular window, from which they are copied out. State::read drives
 * both variants: LZMA starts its range coder once for the whole stream, while LZMA2 asks nextChunk
 * for the next run whenever the last is used up. decode or copyStored fills the window up to its
 * end at most. Progress, down to a half-copied match, stays in the State, so the caller may read
 * in pieces of any size. A fault stays in fault_ and stops every later read.
 */
#include "rom/archive/lzmadecoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "rom/bigendian.h"

// The range coder's steps are small and run for every bit: kept in the loop, the coder's state
// stays in registers.
#if defined(__GNUC__) || defined(__clang__)
#define KOVREL_ALWAYS_INLINE [[gnu::always_inline]]
#else
#define KOVREL_ALWAYS_INLINE
#endif

namespace kovrel {

namespace {

// The range coder's probabilities: 11 bits, moved by a fifth of the distance to the end.
using Prob = std::uint16_t;
constexpr unsigned kProbBits = 11;
constexpr Prob kProbInit = 1U << (kProbBits - 1);
constexpr unsigned kMoveBits = 5;
// A byte is taken in when the range falls below this, so range >> kProbBits is at least 8192 at
// each split.
constexpr std::uint32_t kTop = 1U << 24;

constexpr unsigned kStates = 12;
constexpr unsigned kFirstMatchState = 7;  // states from here follow a match: matched literals
constexpr unsigned kPosStatesMax = 1U << 4;
constexpr unsigned kLenToPosStates = 4;
constexpr unsigned kPosSlotBits = 6;
constexpr unsigned kStartPosModel = 4;
constexpr unsigned kEndPosModel = 14;
constexpr unsigned kFullDistances = 1U << (kEndPosModel >> 1);
constexpr unsigned kAlignBits = 4;
constexpr unsigned kMatchMinLen = 2;
constexpr unsigned kLiteralCoderSize = 0x300;
constexpr unsigned kLzma2MaxLcPlusLp = 4;  // LZMA2's bound; LZMA's own is lc 8 and lp 4
constexpr unsigned kMaxPb = 4;
constexpr unsigned kPropertiesByteLimit = 9 * 5 * 5;
constexpr std::uint32_t kEndMarker = 0xFFFFFFFF;

// The smallest dictionary a decoder keeps, and the step it rounds up to.
constexpr std::uint64_t kMinDictionary = 4096;
constexpr std::uint64_t kDictionaryStep = 16;

// LZMA2's chunks: a control byte, then sizes less one, most significant byte first.
constexpr unsigned char kLzma2End = 0x00;
constexpr unsigned char kLzma2StoredReset = 0x01;
constexpr unsigned char kLzma2Stored = 0x02;
constexpr unsigned char kLzma2Packed = 0x80;
constexpr unsigned char kLzma2StateReset = 0xA0;
constexpr unsigned char kLzma2NewProperties = 0xC0;
constexpr unsigned char kLzma2DictionaryReset = 0xE0;
constexpr unsigned kLzma2MaxDictionaryByte = 40;
constexpr std::size_t kLzma2MaxPacked = std::size_t{1} << 16;

constexpr std::size_t kRangeInitBytes = 5;
// A packed chunk must lie in the buffer in one piece and can be 65536 bytes long, so ensure may be
// asked for that much.
constexpr std::size_t kInputSize = kBlockSize + kLzma2MaxPacked;

// choice and choice2 pick the tree: low gives 0 to 7, mid 8 to 15, high 16 to 271. Trees number
// their nodes from 1, so element 0 of each goes unused.
struct LengthProbs {
  Prob choice;
  Prob choice2;
  std::array<std::array<Prob, 8>, kPosStatesMax> low;
  std::array<std::array<Prob, 8>, kPosStatesMax> mid;
  std::array<Prob, 256> high;
};

struct Properties {
  unsigned lc = 0;
  unsigned lp = 0;
  unsigned pb = 0;
};

// The lc/lp/pb byte; LZMA2 holds lc + lp to 4.
bool decodeProperties(unsigned byte, Properties& p, bool lzma2) {
  if (byte >= kPropertiesByteLimit) {
    return false;
  }
  // The byte is (pb * 5 + lp) * 9 + lc: 93 gives lc 3, lp 0 and pb 2.
  p.lc = byte % 9;
  p.lp = byte / 9 % 5;
  p.pb = byte / 45;
  return (!lzma2 || p.lc + p.lp <= kLzma2MaxLcPlusLp) && p.pb <= kMaxPb;
}

std::optional<std::uint64_t> dictionaryOf(const LzmaDecoder::Setup& setup) {
  const std::vector<unsigned char>& p = setup.properties;
  std::uint64_t dictionary = 0;
  if (setup.variant == LzmaDecoder::Variant::lzma) {
    Properties unused;
    if (p.size() != 5 || !decodeProperties(p[0], unused, false)) {
      return std::nullopt;
    }
    dictionary = readLe(p.data() + 1, 4);
  } else {
    if (p.size() != 1 || p[0] > kLzma2MaxDictionaryByte) {
      return std::nullopt;
    }
    // The size alternates between 2 and 3 times a power of two: byte 0 gives 2 << 11 = 4096, byte
    // 1 gives 3 << 11 = 6144.
    dictionary = p[0] == kLzma2MaxDictionaryByte
                     ? 0xFFFFFFFF
                     : std::uint64_t{2U | (p[0] & 1U)} << (p[0] / 2U + 11U);
  }
  dictionary = std::max(dictionary, kMinDictionary);
  // Rounds up: 5000 becomes 5008, and 0xFFFFFFFF becomes 2^32, which needs the 64-bit type.
  return (dictionary + kDictionaryStep - 1) / kDictionaryStep * kDictionaryStep;
}

}  // namespace

class LzmaDecoder::State {
 public:
  State(const Setup& setup, Source& packed, std::size_t window)
      : variant_(setup.variant),
        unpackedSize_(setup.unpackedSize),
        packed_(packed),
        window_(new unsigned char[std::max<std::size_t>(window, 1)]),
        windowSize_(std::max<std::size_t>(window, 1)),
        in_(new unsigned char[kInputSize]) {
    // LZMA has one set of properties, so its model is made ready here; LZMA2's waits for a chunk
    // that brings them. properties[0] is read unchecked: windowSize must have accepted the setup.
    if (variant_ == Variant::lzma) {
      decodeProperties(setup.properties[0], props_, false);
      resetState();
    }
  }

  ReadResult read(unsigned char* dst, std::size_t capacity);
  // pos_ starts at 0 and wraps only when the window is full, so until then the window is the
  // history in order. Past that the result is null and `size` is left alone.
  const unsigned char* history(std::uint64_t& size) const {
    if (total_ > windowSize_) {
      return nullptr;
    }
    size = total_;
    return window_.get();
  }

 private:
  // next and end point into in_ and go stale when ensure moves its bytes.
  struct Range {
    std::uint32_t range;
    std::uint32_t code;
    const unsigned char* next;
    const unsigned char* end;
  };

  bool fail(const ReadResult& why) {
    fault_ = why;
    return false;
  }
  bool damaged() { return fail({0, 0, Damage::unpack}); }
  // At least `n` bytes of input at in_[inAt_, inEnd_); false at the end or a fault.
  bool ensure(std::size_t n);
  unsigned char refill(std::size_t at);
  bool startRange(Range& rc);
  void resetState();
  bool nextChunk();
  bool finishStream(Range& rc);
  // Decodes `want` bytes into the window from pos_, which they must not pass its end.
  bool decode(std::size_t want);

  // The range coder's steps, on a copy of it held where the decoding loop can keep it.
  // The slow path keeps the coder's address to itself, so that the loop holds it in registers.
  KOVREL_ALWAYS_INLINE unsigned nextByte(Range& rc) {
    if (rc.next != rc.end) {
      return *rc.next++;
    }
    const unsigned char b = refill(static_cast<std::size_t>(rc.next - in_.get()));
    // refill may have moved the bytes, so both pointers are taken anew. After a fault they are
    // made equal, so the next byte has to go through refill again.
    rc.next = in_.get() + inAt_;
    rc.end = fault_.failed() ? rc.next : in_.get() + inEnd_;
    return b;
  }
  // p is the chance of a 0 out of 2048. With range 0xFFFFFFFF and p 1024 the bound is 0x7FFFFC00:
  // a code below it gives 0 and raises p to 1056, any other gives 1 and lowers p to 992.
  KOVREL_ALWAYS_INLINE unsigned bit(Range& rc, Prob& p) {
    const std::uint32_t bound = (rc.range >> kProbBits) * p;
    unsigned b = 0;
    if (rc.code < bound) {
      rc.range = bound;
      p = static_cast<Prob>(p + (((1U << kProbBits) - p) >> kMoveBits));
    } else {
      rc.range -= bound;
      rc.code -= bound;
      p = static_cast<Prob>(p - (p >> kMoveBits));
      b = 1;
    }
    // One byte is enough: p stays within 31 to 2017, so the smaller part of a split is at least
    // 8192 * 31 = 253952, and that times 256 is above kTop again.
    if (rc.range < kTop) {
      rc.range <<= 8;
      rc.code = rc.code << 8 | nextByte(rc);
    }
    return b;
  }
  // Reads a symbol from its highest bit down. m starts with a leading 1, so each prefix has its
  // own probability: bits 1, 0, 1 make m 13, and taking off 8 gives 5.
  KOVREL_ALWAYS_INLINE unsigned tree(Range& rc, Prob* probs, unsigned bits) {
    unsigned m = 1;
    for (unsigned i = 0; i < bits; ++i) {
      m = m << 1 | bit(rc, probs[m]);
    }
    return m - (1U << bits);
  }
  // Walks the same kind of tree, but the first bit read is the symbol's lowest: bits 1, 1, 0 give
  // 3, where tree would give 6.
  KOVREL_ALWAYS_INLINE unsigned reverseTree(Range& rc, Prob* probs, unsigned bits) {
    unsigned m = 1;
    unsigned symbol = 0;
    for (unsigned i = 0; i < bits; ++i) {
      const unsigned b = bit(rc, probs[m]);
      m = m << 1 | b;
      symbol |= b << i;
    }
    return symbol;
  }
  KOVREL_ALWAYS_INLINE std::uint32_t direct(Range& rc, unsigned bits) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < bits; ++i) {
      rc.range >>= 1;
      const std::uint32_t b = rc.code >= rc.range ? 1 : 0;
      // 0U - b is all ones when b is 1, so the range is subtracted without a branch.
      rc.code -= rc.range & (0U - b);
      value = value << 1 | b;
      if (rc.range < kTop) {
        rc.range <<= 8;
        rc.code = rc.code << 8 | nextByte(rc);
      }
    }
    return value;
  }
  // Returns the length less two, 0 to 271; decode adds kMatchMinLen once the distance is read.
  KOVREL_ALWAYS_INLINE std::uint32_t length(Range& rc, LengthProbs& l, unsigned posState) {
    if (bit(rc, l.choice) == 0) {
      return tree(rc, l.low[posState].data(), 3);
    }
    if (bit(rc, l.choice2) == 0) {
      return 8 + tree(rc, l.mid[posState].data(), 3);
    }
    return 16 + tree(rc, l.high.data(), 8);
  }
  // A match's distance less one, from its length less two.
  KOVREL_ALWAYS_INLINE std::uint32_t distance(Range& rc, std::uint32_t len) {
    // Matches of 2, 3 and 4 bytes have slot trees of their own; longer ones share the fourth.
    const unsigned slot =
        tree(rc, posSlot_[std::min<std::uint32_t>(len, kLenToPosStates - 1)].data(), kPosSlotBits);
    if (slot < kStartPosModel) {
      return slot;
    }
    // The slot holds the value's top two bits and how many follow: slot 5 gives 1 more bit and a
    // base of 3 << 1 = 6, so 6 or 7.
    const unsigned bits = (slot >> 1) - 1;
    std::uint32_t value = (2U | (slot & 1U)) << bits;
    if (slot < kEndPosModel) {
      // The trees of slots 4 to 13 are packed into one array. Slot 13 has base 96 and 5 bits, so
      // it reaches 96 - 13 + 31 = 114, the last element.
      return value + reverseTree(rc, &posSpecial_[value - slot], bits);
    }
    // The middle bits are read at even odds and only the lowest four are modelled. Slot 63 with
    // all lower bits set gives kEndMarker.
    value += direct(rc, bits - kAlignBits) << kAlignBits;
    return value + reverseTree(rc, align_.data(), kAlignBits);
  }
  bool copyStored(std::size_t want);

  Variant variant_;
  std::uint64_t unpackedSize_;
  Source& packed_;
  std::unique_ptr<unsigned char[]> window_;
  std::size_t windowSize_;
  std::size_t pos_ = 0;        // where the next byte goes in the window
  std::uint64_t filled_ = 0;   // bytes behind pos_ that a match may reach, since a reset
  std::uint64_t total_ = 0;    // bytes the stream gave
  std::uint64_t resetAt_ = 0;  // total_ when the dictionary was last reset
  std::unique_ptr<unsigned char[]> in_;
  // in_[inAt_, inEnd_) is the unread input. While a range coder runs, its own next is the true
  // place and inAt_ lags behind until refill or nextChunk sets it.
  std::size_t inAt_ = 0;
  std::size_t inEnd_ = 0;
  ReadResult fault_;
  bool ended_ = false;

  Properties props_;
  Range rc_{};
  bool rcReady_ = false;
  // 0 to 11, a summary of the latest symbols that picks the probabilities for the next one.
  unsigned state_ = 0;
  // The last four match distances, newest first, each less one: 0 means the byte just written.
  std::uint32_t rep0_ = 0;
  std::uint32_t rep1_ = 0;
  std::uint32_t rep2_ = 0;
  std::uint32_t rep3_ = 0;
  std::uint32_t pendingLen_ = 0;  // bytes of a match still to copy

  // LZMA2: the chunk being read. An LZMA chunk's packed bytes are all in in_ while it is.
  enum class Chunk { none, stored, packed };
  Chunk chunk_ = Chunk::none;
  std::uint64_t chunkLeft_ = 0;  // LZMA1: the stream's bytes still to come
  // An LZMA2 stream must open with a chunk that resets the dictionary, and its first packed chunk
  // must bring properties.
  bool needDictionaryReset_ = true;
  bool needProperties_ = true;

  std::array<Prob, std::size_t{kStates} * kPosStatesMax> isMatch_{};
  std::array<Prob, kStates> isRep_{};
  std::array<Prob, kStates> isRepG0_{};
  std::array<Prob, kStates> isRepG1_{};
  std::array<Prob, kStates> isRepG2_{};
  std::array<Prob, std::size_t{kStates} * kPosStatesMax> isRep0Long_{};
  std::array<std::array<Prob, 1U << kPosSlotBits>, kLenToPosStates> posSlot_{};
  std::array<Prob, 1 + kFullDistances - kEndPosModel> posSpecial_{};
  std::array<Prob, 1U << kAlignBits> align_{};
  LengthProbs len_{};
  LengthProbs repLen_{};
  std::vector<Prob> literal_;  // 0x300 for each of the 2^(lc + lp) literal coders
};

void LzmaDecoder::State::resetState() {
  const auto fill = [](auto& probs) { std::fill(std::begin(probs), std::end(probs), kProbInit); };
  fill(isMatch_);
  fill(isRep_);
  fill(isRepG0_);
  fill(isRepG1_);
  fill(isRepG2_);
  fill(isRep0Long_);
  for (auto& slot : posSlot_) {
    fill(slot);
  }
  fill(posSpecial_);
  fill(align_);
  for (LengthProbs* l : {&len_, &repLen_}) {
    l->choice = kProbInit;
    l->choice2 = kProbInit;
    for (auto& row : l->low) {
      fill(row);
    }
    for (auto& row : l->mid) {
      fill(row);
    }
    fill(l->high);
  }
  // props_ must be set before this, as it sizes the table: lc 3 and lp 0 give 768 << 3 = 6144
  // probabilities.
  literal_.assign(std::size_t{kLiteralCoderSize} << (props_.lc + props_.lp), kProbInit);
  state_ = 0;
  rep0_ = rep1_ = rep2_ = rep3_ = 0;
}

bool LzmaDecoder::State::ensure(std::size_t n) {
  if (inEnd_ - inAt_ >= n) {
    return true;
  }
  // Moving the unread bytes to the front makes room for `n`, which must not exceed kInputSize.
  // Pointers into in_ taken before this no longer fit.
  std::memmove(in_.get(), in_.get() + inAt_, inEnd_ - inAt_);
  inEnd_ -= inAt_;
  inAt_ = 0;
  while (inEnd_ < n) {
    const ReadResult got = packed_.read(in_.get() + inEnd_, kInputSize - inEnd_);
    if (got.failed()) {
      return fail(got);
    }
    if (got.size == 0) {
      return damaged();  // cut short
    }
    inEnd_ += got.size;
  }
  return true;
}

// The range coder ran out of the bytes at hand: LZMA reads on, an LZMA2 chunk has ended.
unsigned char LzmaDecoder::State::refill(std::size_t at) {
  inAt_ = at;
  if (variant_ == Variant::lzma && ensure(1)) {
    return in_[inAt_++];
  }
  // A fault from the Source is kept; only a chunk that ran dry is marked damaged here.
  if (!fault_.failed()) {
    damaged();
  }
  return 0;
}

bool LzmaDecoder::State::startRange(Range& rc) {
  if (!ensure(kRangeInitBytes)) {
    return false;
  }
  const unsigned char* p = in_.get() + inAt_;
  // Of the five opening bytes the first must be 0 and the other four are the code. The end is set
  // to all the input at hand, which nextChunk then narrows to its chunk.
  rc.range = 0xFFFFFFFF;
  rc.code = readBe32(p + 1);
  rc.next = p + kRangeInitBytes;
  rc.end = in_.get() + inEnd_;
  inAt_ += kRangeInitBytes;
  if (p[0] != 0) {
    return damaged();
  }
  return true;
}

ReadResult LzmaDecoder::State::read(unsigned char* dst, std::size_t capacity) {
  std::size_t done = 0;
  while (done < capacity && !fault_.failed() && !ended_) {
    if (variant_ == Variant::lzma) {
      if (!rcReady_) {
        if (!startRange(rc_)) {
          break;
        }
        rcReady_ = true;
        chunk_ = Chunk::packed;
        chunkLeft_ = unpackedSize_;
      }
      if (chunkLeft_ == 0 && pendingLen_ == 0) {
        ended_ = finishStream(rc_);
        break;
      }
    } else if (chunkLeft_ == 0 && !nextChunk()) {
      break;
    }
    // nextChunk also succeeds on the end byte, which leaves nothing to decode.
    if (ended_) {
      break;
    }
    // Stopping at the window's end keeps the new bytes in one piece for the memcpy. With a window
    // of 4096, pos_ 4000 and room for 200, this turn gives 96 and the next starts again at 0.
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>({chunkLeft_, capacity - done, windowSize_ - pos_}));
    const std::size_t from = pos_;
    const bool ok = chunk_ == Chunk::stored ? copyStored(want) : decode(want);
    // Measured from pos_, as decode can stop short of `want`.
    const std::size_t got = pos_ - from;
    std::memcpy(dst + done, window_.get() + from, got);
    done += got;
    total_ += got;
    if (pos_ == windowSize_) {
      pos_ = 0;
    }
    if (!ok) {
      break;
    }
  }
  // Bytes already decoded go out first; a fault is returned by the next call, which finds nothing
  // to add.
  if (done > 0) {
    return {done, 0};
  }
  return fault_;
}

bool LzmaDecoder::State::nextChunk() {
  if (chunk_ == Chunk::packed) {
    // A chunk's range coder ends with its packed bytes, all used, and a code of 0.
    if (pendingLen_ != 0 || rc_.next != rc_.end || rc_.code != 0) {
      return damaged();
    }
    // The range coder moved ahead on its own pointer, so the next header is found from there.
    inAt_ = static_cast<std::size_t>(rc_.next - in_.get());
  }
  chunk_ = Chunk::none;
  if (!ensure(1)) {
    return false;
  }
  const unsigned char control = in_[inAt_];
  if (control == kLzma2End) {
    ++inAt_;
    if (total_ != unpackedSize_) {
      return damaged();
    }
    ended_ = true;
    return true;
  }
  if (control >= kLzma2DictionaryReset || control == kLzma2StoredReset) {
    // With filled_ at 0 no match can reach bytes from before the reset, though they are still in
    // the window. Positions count from resetAt_ again.
    needProperties_ = true;
    needDictionaryReset_ = false;
    filled_ = 0;
    resetAt_ = total_;
  } else if (needDictionaryReset_) {
    return damaged();
  }
  if (control >= kLzma2Packed) {
    const std::size_t header = control >= kLzma2NewProperties ? 6 : 5;
    if (!ensure(header)) {
      return false;
    }
    const unsigned char* p = in_.get() + inAt_;
    // The size has 21 bits, the top five in the control byte: 0x81, 0, 0 means 65537 bytes.
    chunkLeft_ = (std::uint64_t{control & 0x1FU} << 16 | std::uint64_t{p[1]} << 8 | p[2]) + 1;
    const std::size_t packedSize = (std::size_t{p[3]} << 8 | p[4]) + 1;
    if (control >= kLzma2NewProperties) {
      if (!decodeProperties(p[5], props_, true)) {
        return damaged();
      }
      needProperties_ = false;
      resetState();
    } else if (needProperties_) {
      // Below kLzma2StateReset a chunk carries on with the probabilities, state and distances of
      // the one before.
      return damaged();
    } else if (control >= kLzma2StateReset) {
      resetState();
    }
    inAt_ += header;
    // The whole chunk is loaded before decoding starts, so rc_'s pointers hold across reads and
    // running dry can only mean damage.
    if (packedSize < kRangeInitBytes || !ensure(packedSize) || !startRange(rc_)) {
      return fault_.failed() ? false : damaged();
    }
    // startRange has already moved inAt_ past the five opening bytes, so they are taken off again
    // to find the chunk's end.
    rc_.end = in_.get() + inAt_ - kRangeInitBytes + packedSize;
    chunk_ = Chunk::packed;
  } else {
    if (control > kLzma2Stored || !ensure(3)) {
      return fault_.failed() ? false : damaged();
    }
    chunkLeft_ = (std::uint64_t{in_[inAt_ + 1]} << 8 | in_[inAt_ + 2]) + 1;
    inAt_ += 3;
    chunk_ = Chunk::stored;
  }
  // This check keeps total_ from passing unpackedSize_, so the subtraction cannot wrap.
  if (chunkLeft_ > unpackedSize_ - total_) {
    return damaged();  // more than the stream unpacks to
  }
  return true;
}

bool LzmaDecoder::State::copyStored(std::size_t want) {
  if (!ensure(want)) {
    return false;
  }
  std::memcpy(window_.get() + pos_, in_.get() + inAt_, want);
  inAt_ += want;
  pos_ += want;
  filled_ += want;
  chunkLeft_ -= want;
  return true;
}

bool LzmaDecoder::State::decode(std::size_t want) {
  // The state is worked on in local copies and written back at the bottom, so the loop must be
  // left by break, not by return.
  Range rc = rc_;
  unsigned char* const window = window_.get();
  const std::size_t windowSize = windowSize_;
  std::size_t pos = pos_;
  const std::size_t end = pos + want;
  std::uint64_t filled = filled_;
  unsigned state = state_;
  std::uint32_t rep0 = rep0_;
  std::uint32_t rep1 = rep1_;
  std::uint32_t rep2 = rep2_;
  std::uint32_t rep3 = rep3_;
  std::uint32_t len = pendingLen_;
  const unsigned pbMask = (1U << props_.pb) - 1;
  const unsigned lpMask = (1U << props_.lp) - 1;
  const unsigned lc = props_.lc;
  // window[pos]'s place in the stream since its dictionary was last reset.
  const std::uint64_t start = total_ - resetAt_;
  std::uint64_t at = start;
  bool ok = true;

  const auto decodeBit = [&](Prob& p) { return bit(rc, p); };
  // `back` is a distance less one and may wrap: with a window of 4096 and pos 2, going back 5
  // reads index 4092.
  const auto byteBack = [&](std::uint32_t back) {
    return window[pos > back ? pos - back - 1 : pos + windowSize - back - 1];
  };

  while (ok) {
    // A match copies what it can; the rest waits for the next call.
    if (len > 0) {
      const std::size_t n = std::min<std::size_t>(len, end - pos);
      std::size_t from = pos > rep0 ? pos - rep0 - 1 : pos + windowSize - rep0 - 1;
      // Copied byte by byte because source and target may overlap: with rep0 at 0 the last byte is
      // repeated n times.
      for (std::size_t i = 0; i < n; ++i) {
        window[pos++] = window[from++];
        if (from == windowSize) {
          from = 0;
        }
      }
      len -= static_cast<std::uint32_t>(n);
      at += n;
      filled += n;
    }
    if (pos == end || fault_.failed()) {
      break;
    }
    const unsigned posState = static_cast<unsigned>(at) & pbMask;
    if (decodeBit(isMatch_[state * kPosStatesMax + posState]) == 0) {
      const unsigned prev = filled > 0 ? byteBack(0) : 0;
      // The literal's coder, by its position's low bits and the high bits of the byte before.
      const std::size_t coder = ((static_cast<unsigned>(at) & lpMask) << lc) + (prev >> (8 - lc));
      // With lc 3, lp 0 and 0x41 as the byte before, coder is 2 and its probabilities start at
      // 1536.
      Prob* probs = literal_.data() + coder * kLiteralCoderSize;
      unsigned symbol = 1;
      // After a match, the byte at the last distance serves as a guess. Its bits choose between
      // two further sets of 256 probabilities until one differs from the bit decoded; the plain
      // set finishes the symbol.
      if (state >= kFirstMatchState) {
        unsigned match = byteBack(rep0);
        do {
          const unsigned matchBit = (match >> 7) & 1;
          match <<= 1;
          const unsigned b = decodeBit(probs[((1 + matchBit) << 8) + symbol]);
          symbol = symbol << 1 | b;
          if (b != matchBit) {
            break;
          }
        } while (symbol < 0x100);
      }
      while (symbol < 0x100) {
        symbol = symbol << 1 | decodeBit(probs[symbol]);
      }
      window[pos++] = static_cast<unsigned char>(symbol);
      ++at;
      ++filled;
      // Each result is below kFirstMatchState, so a literal right after this one is decoded
      // plainly.
      state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
      continue;
    }
    if (decodeBit(isRep_[state]) != 0) {
      if (filled == 0) {
        ok = damaged();
        break;
      }
      if (decodeBit(isRepG0_[state]) == 0) {
        if (decodeBit(isRep0Long_[state * kPosStatesMax + posState]) == 0) {
          state = state < kFirstMatchState ? 9 : 11;
          // A repeat of one byte. rep0 is in reach already: it is 0 since a reset, or was checked
          // by the match that set it.
          window[pos] = byteBack(rep0);
          ++pos;
          ++at;
          ++filled;
          continue;
        }
      } else {
        std::uint32_t repDistance = 0;
        if (decodeBit(isRepG1_[state]) == 0) {
          repDistance = rep1;
        } else {
          if (decodeBit(isRepG2_[state]) == 0) {
            repDistance = rep2;
          } else {
            repDistance = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        // The distance used moves to the front: from a, b, c, d, choosing c leaves c, a, b, d.
        rep1 = rep0;
        rep0 = repDistance;
      }
      len = length(rc, repLen_, posState);
      state = state < kFirstMatchState ? 8 : 11;
    } else {
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      len = length(rc, len_, posState);
      state = state < kFirstMatchState ? 7 : 10;
      // `len` must still be the length less two here, as it picks the slot tree.
      rep0 = distance(rc, len);
      if (rep0 == kEndMarker) {
        ok = damaged();  // an end marker before the stream's size is reached
        break;
      }
    }
    len += kMatchMinLen;
    // rep0 is the distance less one, so filled - 1 is the farthest byte a match may reach.
    if (rep0 >= filled || rep0 >= windowSize) {
      ok = damaged();
      break;
    }
  }
  // A match cut off by the caller's room or the window's end is kept in pendingLen_; only one left
  // over when the run itself is used up is damage.
  if (len > 0 && pos == end && at - start == chunkLeft_) {
    ok = ok && damaged();  // a match that runs past the chunk's or the stream's end
  }
  // A fault met while reading bits does not clear `ok` by itself.
  if (fault_.failed()) {
    ok = false;
  }
  chunkLeft_ -= pos - pos_;
  rc_ = rc;
  pos_ = pos;
  // Older bytes have been overwritten, so no more than a window's worth counts as history.
  filled_ = std::min<std::uint64_t>(filled, windowSize);
  state_ = state;
  rep0_ = rep0;
  rep1_ = rep1;
  rep2_ = rep2;
  rep3_ = rep3;
  pendingLen_ = len;
  return ok;
}

// LZMA has given its last byte: the range coder ends there, or an end marker follows.
bool LzmaDecoder::State::finishStream(Range& rc) {
  if (rc.code == 0) {
    return true;
  }
  const unsigned posState = static_cast<unsigned>(total_) & ((1U << props_.pb) - 1);
  // The end marker is coded as an ordinary match, neither a literal nor a repeat, whose distance
  // is kEndMarker.
  if (bit(rc, isMatch_[state_ * kPosStatesMax + posState]) == 0 || bit(rc, isRep_[state_]) != 0) {
    return damaged();
  }
  const std::uint32_t len = length(rc, len_, posState);
  if (distance(rc, len) != kEndMarker || fault_.failed() || rc.code != 0) {
    return fault_.failed() ? false : damaged();
  }
  return true;
}

std::optional<std::uint64_t> LzmaDecoder::windowSize(const Setup& setup) {
  const std::optional<std::uint64_t> dictionary = dictionaryOf(setup);
  if (!dictionary) {
    return std::nullopt;
  }
  // No match can reach back past the stream's start, so 1000 unpacked bytes need a window of 1000,
  // however large the dictionary.
  return std::min(*dictionary, setup.unpackedSize);
}

LzmaDecoder::LzmaDecoder(const Setup& setup, Source& packed)
    : state_(std::make_unique<State>(setup, packed,
                                     static_cast<std::size_t>(windowSize(setup).value_or(0)))) {}

LzmaDecoder::~LzmaDecoder() = default;

ReadResult LzmaDecoder::read(unsigned char* dst, std::size_t capacity) {
  return state_->read(dst, capacity);
}

const unsigned char* LzmaDecoder::history(std::uint64_t& size) const {
  return state_->history(size);
}

}  // namespace kovrel
