#include "image/deflater.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace kovrel {

namespace {

// CRC-32's polynomial as its register holds it, bit-reversed: the top bit is x^0.
constexpr std::uint32_t kCrcPolynomial = 0xEDB88320U;
constexpr std::uint32_t kOne = 0x80000000U;  // the polynomial 1
constexpr std::uint32_t kXToThe8 = kOne >> 8;

// a times b, modulo the polynomial.
std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t bit = kOne; bit != 0; bit >>= 1) {
    if ((a & bit) != 0) {
      product ^= b;
    }
    b = (b & 1U) != 0 ? (b >> 1) ^ kCrcPolynomial : b >> 1;  // b times x
  }
  return product;
}

// What `bytes` zero bytes after a message multiply its CRC-32 by: x to the power 8 * bytes.
std::uint32_t zeroBytesFactor(std::uint64_t bytes) {
  std::uint32_t factor = kOne;
  for (std::uint32_t square = kXToThe8; bytes != 0; bytes >>= 1) {
    if ((bytes & 1U) != 0) {
      factor = multiply(factor, square);
    }
    square = multiply(square, square);
  }
  return factor;
}

std::uint32_t crcOfByte(unsigned char value) {
  std::uint32_t crc = 0xFFFFFFFFU ^ value;
  for (int bit = 0; bit < 8; ++bit) {
    crc = (crc & 1U) != 0 ? (crc >> 1) ^ kCrcPolynomial : crc >> 1;
  }
  return ~crc;
}

// Deflate's bits, each number least significant bit first, into bytes as they fill.
class BitWriter {
 public:
  explicit BitWriter(std::vector<unsigned char>& out) : out_(out) {}

  void put(std::uint32_t bits, unsigned count) {  // at most 32 bits
    pending_ |= std::uint64_t{bits} << filled_;
    filled_ += count;
    while (filled_ >= 8) {
      out_.push_back(static_cast<unsigned char>(pending_));
      pending_ >>= 8;
      filled_ -= 8;
    }
  }
  // The bits left before the next byte boundary.
  unsigned room() const { return (8 - filled_) % 8; }
  void align() { put(0, room()); }
  void bytes(const unsigned char* data, std::size_t size) {  // at a byte boundary
    out_.insert(out_.end(), data, data + size);
  }

 private:
  std::vector<unsigned char>& out_;
  std::uint64_t pending_ = 0;
  unsigned filled_ = 0;
};

// Block types, with the final bit clear, as the three header bits are sent.
constexpr std::uint32_t kStoredType = 0;
constexpr std::uint32_t kFixedType = 1U << 1;
constexpr std::uint32_t kDynamicType = 2U << 1;
constexpr unsigned kBlockHeaderBits = 3;

void storeBlock(BitWriter& out, const unsigned char* data, std::size_t size) {
  out.put(kStoredType, kBlockHeaderBits);
  out.align();
  const std::array<unsigned char, kStoredHeaderSize> header = storedHeader(size);
  out.bytes(&header[1], kStoredHeaderSize - 1);
  out.bytes(data, size);
}

void storeIn(BitWriter& out, const unsigned char* data, std::size_t size) {
  for (std::size_t at = 0; at < size; at += kMaxStoredBlock) {
    storeBlock(out, data + at, std::min(kMaxStoredBlock, size - at));
  }
}

// A piece ends on a byte boundary: where its last block does not, an empty stored block after
// it pads it there.
void endPiece(BitWriter& out) {
  if (out.room() != 0) {
    storeBlock(out, nullptr, 0);
  }
}

constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 258;
constexpr std::size_t kEndOfBlock = 256;
constexpr std::size_t kFirstLengthSymbol = 257;
constexpr std::size_t kMaxMatchSymbol = 285;
constexpr std::size_t kLengthSymbols = 29;
constexpr std::size_t kLitLenSymbols = kFirstLengthSymbol + kLengthSymbols;
constexpr std::size_t kDistanceSymbols = 30;
constexpr std::size_t kCodeLengthSymbols = 19;
constexpr unsigned kMaxCodeBits = 15;
constexpr std::size_t kCodeLengths = kMaxCodeBits + 1;  // 0, for no code, to 15 bits
constexpr unsigned kMaxCodeLengthBits = 7;
// The code lengths' own code is sent in this order, the likeliest first, to cut the list short.
constexpr std::array<std::size_t, kCodeLengthSymbols> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The first length or distance of each symbol, and how many extra bits follow it.
struct SymbolRange {
  std::uint16_t base = 0;
  std::uint8_t extraBits = 0;
};

struct Tables {
  std::array<SymbolRange, kLengthSymbols> length{};
  std::array<SymbolRange, kDistanceSymbols> distance{};
  std::array<std::uint8_t, kMaxMatch + 1> lengthSymbol{};  // less kFirstLengthSymbol
  // By distance - 1 below 256, and by (distance - 1) >> 7 above: past 256 a symbol's extra bits
  // are at least 7, so the bits above them tell it.
  std::array<std::uint8_t, 256> nearDistanceSymbol{};
  std::array<std::uint8_t, 256> farDistanceSymbol{};
};

constexpr Tables makeTables() {
  Tables t{};
  for (std::size_t i = 0; i < kLengthSymbols; ++i) {
    const unsigned extra = i < 8 || i == kLengthSymbols - 1 ? 0 : static_cast<unsigned>(i / 4 - 1);
    const std::size_t base = i < 8                     ? i + kMinMatch
                             : i == kLengthSymbols - 1 ? kMaxMatch
                                                       : ((4 + (i & 3)) << extra) + kMinMatch;
    t.length[i] = {static_cast<std::uint16_t>(base), static_cast<std::uint8_t>(extra)};
    for (std::size_t n = base; n < base + (std::size_t{1} << extra) && n <= kMaxMatch; ++n) {
      t.lengthSymbol[n] = static_cast<std::uint8_t>(i);
    }
  }
  for (std::size_t i = 0; i < kDistanceSymbols; ++i) {
    const unsigned extra = i < 4 ? 0 : static_cast<unsigned>(i / 2 - 1);
    const std::size_t first = i < 4 ? i : (2 + (i & 1)) << extra;  // distance - 1
    t.distance[i] = {static_cast<std::uint16_t>(first + 1), static_cast<std::uint8_t>(extra)};
    for (std::size_t v = first; v < first + (std::size_t{1} << extra); ++v) {
      if (v < 256) {
        t.nearDistanceSymbol[v] = static_cast<std::uint8_t>(i);
      } else {
        t.farDistanceSymbol[v >> 7] = static_cast<std::uint8_t>(i);
      }
    }
  }
  return t;
}
constexpr Tables kTables = makeTables();

std::size_t distanceSymbol(std::size_t distance) {
  const std::size_t v = distance - 1;
  return v < 256 ? kTables.nearDistanceSymbol[v] : kTables.farDistanceSymbol[v >> 7];
}

// A canonical Huffman code over N symbols: lengths, and codes bit-reversed, since deflate sends
// a code's first bit first.
template <std::size_t N>
struct Huffman {
  std::array<std::uint8_t, N> lengths{};
  std::array<std::uint16_t, N> codes{};

  void assignCodes() {
    std::array<std::uint16_t, kCodeLengths> count{};
    for (const std::uint8_t length : lengths) {
      ++count[length];
    }
    count[0] = 0;
    // The first code of each length: the codes of a length follow one another, in the order of
    // their symbols, and come after all shorter ones.
    std::array<std::uint16_t, kCodeLengths> next{};
    unsigned code = 0;
    for (std::size_t bits = 1; bits < kCodeLengths; ++bits) {
      code = (code + count[bits - 1]) << 1;
      next[bits] = static_cast<std::uint16_t>(code);
    }
    for (std::size_t s = 0; s < N; ++s) {
      if (lengths[s] != 0) {
        unsigned value = next[lengths[s]]++;
        unsigned reversed = 0;
        for (unsigned b = 0; b < lengths[s]; ++b, value >>= 1) {
          reversed = reversed << 1 | (value & 1U);
        }
        codes[s] = static_cast<std::uint16_t>(reversed);
      }
    }
  }

  void put(BitWriter& out, std::size_t symbol) const { out.put(codes[symbol], lengths[symbol]); }

  std::uint64_t cost(const std::array<std::uint32_t, N>& frequency) const {
    std::uint64_t bits = 0;
    for (std::size_t s = 0; s < N; ++s) {
      bits += std::uint64_t{frequency[s]} * lengths[s];
    }
    return bits;
  }

  // The lengths, at most `limit` bits, that spend the fewest bits on these frequencies
  // (package-merge). Inflaters refuse a code that leaves codes unused, so where fewer than
  // two symbols occur, the first others are taken in.
  void build(const std::array<std::uint32_t, N>& frequency, unsigned limit) {
    struct Node {
      std::uint64_t weight;
      std::int32_t left;  // a leaf's symbol where right is below 0
      std::int32_t right;
    };
    std::vector<Node> nodes;
    for (std::size_t s = 0; s < N; ++s) {
      if (frequency[s] != 0) {
        nodes.push_back({frequency[s], static_cast<std::int32_t>(s), -1});
      }
    }
    for (std::size_t s = 0; s < N && nodes.size() < 2; ++s) {
      if (frequency[s] == 0) {
        nodes.push_back({1, static_cast<std::int32_t>(s), -1});
      }
    }
    // Ties go by symbol, so that every build makes the same code.
    std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
      return a.weight != b.weight ? a.weight < b.weight : a.left < b.left;
    });
    const std::size_t leaves = nodes.size();
    std::vector<std::int32_t> list(leaves);
    for (std::size_t i = 0; i < leaves; ++i) {
      list[i] = static_cast<std::int32_t>(i);
    }
    for (unsigned level = 1; level < limit; ++level) {
      std::vector<std::int32_t> merged;
      merged.reserve(2 * leaves);
      std::size_t leaf = 0;
      for (std::size_t i = 0; i + 1 < list.size() || leaf < leaves;) {
        const bool pairLeft = i + 1 < list.size();
        const std::uint64_t pairWeight =
            pairLeft ? nodes[static_cast<std::size_t>(list[i])].weight +
                           nodes[static_cast<std::size_t>(list[i + 1])].weight
                     : 0;
        if (leaf < leaves && (!pairLeft || nodes[leaf].weight <= pairWeight)) {
          merged.push_back(static_cast<std::int32_t>(leaf++));
        } else {
          nodes.push_back({pairWeight, list[i], list[i + 1]});
          merged.push_back(static_cast<std::int32_t>(nodes.size() - 1));
          i += 2;
        }
      }
      list.swap(merged);
    }
    lengths.fill(0);
    std::vector<std::int32_t> stack(list.begin(),
                                    list.begin() + static_cast<std::ptrdiff_t>(2 * leaves - 2));
    while (!stack.empty()) {
      const Node& node = nodes[static_cast<std::size_t>(stack.back())];
      stack.pop_back();
      if (node.right < 0) {
        ++lengths[static_cast<std::size_t>(node.left)];
      } else {
        stack.push_back(node.left);
        stack.push_back(node.right);
      }
    }
    assignCodes();
  }
};

using LitLenCode = Huffman<kLitLenSymbols>;
using DistanceCode = Huffman<kDistanceSymbols>;

struct FixedCodes {
  LitLenCode litLen;
  DistanceCode distance;
};

// The fixed code's lengths cover 288 symbols, the two past kLitLenSymbols unused: they take
// their place among the 8-bit codes, before the 9-bit ones.
constexpr std::size_t kFixedLitLenSymbols = 288;

FixedCodes makeFixedCodes() {
  Huffman<kFixedLitLenSymbols> all;
  for (std::size_t s = 0; s < kFixedLitLenSymbols; ++s) {
    all.lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  }
  all.assignCodes();
  FixedCodes fixed;
  std::copy_n(all.lengths.begin(), kLitLenSymbols, fixed.litLen.lengths.begin());
  std::copy_n(all.codes.begin(), kLitLenSymbols, fixed.litLen.codes.begin());
  fixed.distance.lengths.fill(5);
  fixed.distance.assignCodes();
  return fixed;
}

const FixedCodes& fixedCodes() {
  static const FixedCodes fixed = makeFixedCodes();
  return fixed;
}

// A dynamic block's header: both codes' lengths as one sequence, run-length coded (16 repeats
// the last length 3-6 times, 17 and 18 are 3-10 and 11-138 zeros), under a code of its own.
class DynamicHeader {
 public:
  DynamicHeader(const LitLenCode& litLen, const DistanceCode& distance) {
    while (litLenCount_ > kFirstLengthSymbol && litLen.lengths[litLenCount_ - 1] == 0) {
      --litLenCount_;
    }
    while (distanceCount_ > 1 && distance.lengths[distanceCount_ - 1] == 0) {
      --distanceCount_;
    }
    std::vector<std::uint8_t> sequence(
        litLen.lengths.begin(), litLen.lengths.begin() + static_cast<std::ptrdiff_t>(litLenCount_));
    sequence.insert(sequence.end(), distance.lengths.begin(),
                    distance.lengths.begin() + static_cast<std::ptrdiff_t>(distanceCount_));
    for (std::size_t i = 0; i < sequence.size();) {
      const std::uint8_t value = sequence[i];
      std::size_t run = 1;
      while (i + run < sequence.size() && sequence[i + run] == value) {
        ++run;
      }
      i += run;
      if (value == 0) {
        for (; run >= 11; run -= std::min<std::size_t>(run, 138)) {
          add(18, std::min<std::size_t>(run, 138) - 11);
        }
        if (run >= 3) {
          add(17, run - 3);
          run = 0;
        }
      } else {
        add(value, 0);
        for (--run; run >= 3; run -= std::min<std::size_t>(run, 6)) {
          add(16, std::min<std::size_t>(run, 6) - 3);
        }
      }
      for (; run > 0; --run) {
        add(value, 0);
      }
    }
    code_.build(frequency_, kMaxCodeLengthBits);
    while (orderCount_ > 4 && code_.lengths[kCodeLengthOrder[orderCount_ - 1]] == 0) {
      --orderCount_;
    }
  }

  std::uint64_t bits() const {
    std::uint64_t bits = 5 + 5 + 4 + 3 * orderCount_ + code_.cost(frequency_);
    for (const Entry& entry : entries_) {
      bits += extraBits(entry.symbol);
    }
    return bits;
  }

  void writeTo(BitWriter& out) const {
    out.put(static_cast<std::uint32_t>(litLenCount_ - kFirstLengthSymbol), 5);
    out.put(static_cast<std::uint32_t>(distanceCount_ - 1), 5);
    out.put(static_cast<std::uint32_t>(orderCount_ - 4), 4);
    for (std::size_t i = 0; i < orderCount_; ++i) {
      out.put(code_.lengths[kCodeLengthOrder[i]], 3);
    }
    for (const Entry& entry : entries_) {
      code_.put(out, entry.symbol);
      out.put(entry.extra, extraBits(entry.symbol));
    }
  }

 private:
  struct Entry {
    std::uint8_t symbol;
    std::uint8_t extra;
  };
  static unsigned extraBits(std::uint8_t symbol) {
    return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0;
  }
  void add(std::size_t symbol, std::size_t extra) {
    entries_.push_back({static_cast<std::uint8_t>(symbol), static_cast<std::uint8_t>(extra)});
    ++frequency_[symbol];
  }

  std::size_t litLenCount_ = kLitLenSymbols;
  std::size_t distanceCount_ = kDistanceSymbols;
  std::size_t orderCount_ = kCodeLengthSymbols;
  std::vector<Entry> entries_;
  std::array<std::uint32_t, kCodeLengthSymbols> frequency_{};
  Huffman<kCodeLengthSymbols> code_;
};

// A literal (distance 0, `length` the byte) or a copy.
struct Symbol {
  std::uint16_t length;
  std::uint16_t distance;
};

void putSymbols(BitWriter& out, const std::vector<Symbol>& symbols, const LitLenCode& litLen,
                const DistanceCode& distance) {
  for (const Symbol& s : symbols) {
    if (s.distance == 0) {
      litLen.put(out, s.length);
      continue;
    }
    const std::size_t l = kTables.lengthSymbol[s.length];
    litLen.put(out, kFirstLengthSymbol + l);
    out.put(static_cast<std::uint32_t>(s.length - kTables.length[l].base),
            kTables.length[l].extraBits);
    const std::size_t d = distanceSymbol(s.distance);
    distance.put(out, d);
    out.put(static_cast<std::uint32_t>(s.distance - kTables.distance[d].base),
            kTables.distance[d].extraBits);
  }
  litLen.put(out, kEndOfBlock);
}

// A block of symbols under dynamic codes or the fixed ones, whichever is shorter.
class CodedBlock {
 public:
  explicit CodedBlock(const std::vector<Symbol>& symbols) {
    std::array<std::uint32_t, kLitLenSymbols> litLenFrequency{};
    std::array<std::uint32_t, kDistanceSymbols> distanceFrequency{};
    std::uint64_t extraBits = 0;
    for (const Symbol& s : symbols) {
      if (s.distance == 0) {
        ++litLenFrequency[s.length];
        continue;
      }
      const std::size_t l = kTables.lengthSymbol[s.length];
      const std::size_t d = distanceSymbol(s.distance);
      ++litLenFrequency[kFirstLengthSymbol + l];
      ++distanceFrequency[d];
      extraBits += std::uint64_t{kTables.length[l].extraBits} + kTables.distance[d].extraBits;
    }
    litLenFrequency[kEndOfBlock] = 1;
    litLen_.build(litLenFrequency, kMaxCodeBits);
    distance_.build(distanceFrequency, kMaxCodeBits);
    header_.emplace(litLen_, distance_);
    const std::uint64_t dynamicBits =
        header_->bits() + litLen_.cost(litLenFrequency) + distance_.cost(distanceFrequency);
    const FixedCodes& fixed = fixedCodes();
    const std::uint64_t fixedBits =
        fixed.litLen.cost(litLenFrequency) + fixed.distance.cost(distanceFrequency);
    fixed_ = fixedBits <= dynamicBits;
    bits_ = kBlockHeaderBits + std::min(fixedBits, dynamicBits) + extraBits;
  }

  std::uint64_t bits() const { return bits_; }

  void writeTo(BitWriter& out, const std::vector<Symbol>& symbols) const {
    if (fixed_) {
      out.put(kFixedType, kBlockHeaderBits);
      putSymbols(out, symbols, fixedCodes().litLen, fixedCodes().distance);
    } else {
      out.put(kDynamicType, kBlockHeaderBits);
      header_->writeTo(out);
      putSymbols(out, symbols, litLen_, distance_);
    }
  }

 private:
  LitLenCode litLen_;
  DistanceCode distance_;
  std::optional<DynamicHeader> header_;
  bool fixed_ = false;
  std::uint64_t bits_ = 0;
};

std::uint64_t storedBits(std::size_t size) {
  const std::uint64_t blocks = (std::uint64_t{size} + kMaxStoredBlock - 1) / kMaxStoredBlock;
  return 8 * (std::uint64_t{size} + kStoredHeaderSize * std::max<std::uint64_t>(blocks, 1));
}

// LZ77 over hash chains of three-byte prefixes, with one step of lazy matching: a copy is
// put off by a byte when the next byte starts a longer one.
class Compressor {
 public:
  Compressor(const unsigned char* data, std::size_t size, BitWriter& out)
      : data_(data),
        size_(size),
        out_(out),
        hashBits_(hashBits(size)),
        head_(std::size_t{1} << hashBits_),
        prev_(std::min(size, kWindow)) {
    symbols_.reserve(std::min(size, kBlockSymbols));
  }

  void run() {
    std::size_t pos = 0;
    Match pending;  // found at pos - 1, not yet taken
    bool havePending = false;
    while (pos < size_) {
      insert(pos);
      Match match;
      if (!havePending || pending.length < kLazyLength) {
        match = longest(pos, havePending ? pending.length : 0);
      }
      if (havePending && pending.length >= kMinMatch && match.length <= pending.length) {
        const std::size_t end = pos - 1 + pending.length;
        for (std::size_t p = pos + 1; p < end; ++p) {
          insert(p);
        }
        add({static_cast<std::uint16_t>(pending.length),
             static_cast<std::uint16_t>(pending.distance)},
            end);
        pos = end;
        havePending = false;
        continue;
      }
      if (havePending) {
        add({data_[pos - 1], 0}, pos);
      }
      pending = match;
      havePending = true;
      ++pos;
    }
    if (havePending) {
      add({data_[pos - 1], 0}, pos);
    }
    if (!symbols_.empty()) {
      endBlock(size_);
    }
    storeHeld();
  }

 private:
  // Tuned as zlib's level 6 is, by what was measured on executable-like data.
  static constexpr unsigned kMaxHashBits = 15;
  static constexpr std::size_t kWindow = std::size_t{1} << 15;  // distances stay below it
  static constexpr std::size_t kBlockSymbols = std::size_t{1} << 14;
  static constexpr unsigned kMaxChain = 128;
  static constexpr std::size_t kGoodLength = 8;   // past it, a quarter of the chain is searched
  static constexpr std::size_t kLazyLength = 16;  // past it, no longer copy is looked for
  static constexpr std::size_t kNiceLength = 128;
  static constexpr std::size_t kTooFar = 4096;  // a copy of 3 from further costs more than it saves

  struct Match {
    std::size_t length = 0;
    std::size_t distance = 0;
  };

  // A small input has tables to its size: a piece costs little more than its bytes to start.
  static unsigned hashBits(std::size_t size) {
    unsigned bits = 8;
    while (bits < kMaxHashBits && (std::size_t{1} << bits) < size) {
      ++bits;
    }
    return bits;
  }

  void insert(std::size_t pos) {
    if (pos + kMinMatch > size_) {
      return;
    }
    const std::uint32_t prefix = std::uint32_t{data_[pos]} | std::uint32_t{data_[pos + 1]} << 8 |
                                 std::uint32_t{data_[pos + 2]} << 16;
    const std::uint32_t hash = (prefix * 0x9E3779B1U) >> (32 - hashBits_);
    prev_[pos % kWindow] = head_[hash];
    head_[hash] = static_cast<std::uint32_t>(pos + 1);
  }

  static std::size_t matchLength(const unsigned char* a, const unsigned char* b,
                                 std::size_t limit) {
    std::size_t n = 0;
    for (; n + 8 <= limit; n += 8) {
      std::uint64_t x = 0;
      std::uint64_t y = 0;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) {
        break;
      }
    }
    while (n < limit && a[n] == b[n]) {
      ++n;
    }
    return n;
  }

  // The longest copy for `pos`, longer than `atLeast` and than two bytes, or none.
  Match longest(std::size_t pos, std::size_t atLeast) const {
    const std::size_t limit = std::min(kMaxMatch, size_ - pos);
    std::size_t best = std::max(atLeast, kMinMatch - 1);
    if (best >= limit) {
      return {};
    }
    Match found;
    const std::size_t nice = std::min(kNiceLength, limit);
    unsigned chain = atLeast >= kGoodLength ? kMaxChain / 4 : kMaxChain;
    const unsigned char* here = data_ + pos;
    for (std::uint32_t entry = prev_[pos % kWindow]; entry != 0 && chain > 0; --chain) {
      const std::size_t candidate = entry - 1;
      // Older entries of the ring have been written over: the chain ends at the window.
      if (candidate >= pos || pos - candidate >= kWindow) {
        break;
      }
      const unsigned char* there = data_ + candidate;
      if (there[best] == here[best] && there[0] == here[0] && there[1] == here[1]) {
        const std::size_t length = matchLength(here, there, limit);
        if (length > best) {
          best = length;
          found = {length, pos - candidate};
          if (length >= nice) {
            break;
          }
        }
      }
      entry = prev_[candidate % kWindow];
    }
    if (found.length == kMinMatch && found.distance > kTooFar) {
      return {};
    }
    return found;
  }

  // Takes `symbol`, which ends the input covered at `end`.
  void add(Symbol symbol, std::size_t end) {
    symbols_.push_back(symbol);
    if (symbols_.size() == kBlockSymbols) {
      endBlock(end);
    }
  }

  // The symbols so far as a block, or, where storing their bytes is shorter, those bytes held
  // to be stored with the next ones that are: each stored block holds as much as it can.
  void endBlock(std::size_t end) {
    const CodedBlock block(symbols_);
    if (block.bits() < storedBits(end - blockStart_)) {
      storeHeld();
      block.writeTo(out_, symbols_);
      storedFrom_ = end;
    }
    symbols_.clear();
    blockStart_ = end;
  }

  void storeHeld() {
    storeIn(out_, data_ + storedFrom_, blockStart_ - storedFrom_);
    storedFrom_ = blockStart_;
  }

  const unsigned char* data_;
  std::size_t size_;
  BitWriter& out_;
  unsigned hashBits_;
  std::vector<std::uint32_t> head_;  // by hash: the latest position + 1, 0 for none
  // By position in the window (the input, where it is smaller): the one before with its hash.
  std::vector<std::uint32_t> prev_;
  std::vector<Symbol> symbols_;
  std::size_t blockStart_ = 0;  // the input the symbols cover starts here
  std::size_t storedFrom_ = 0;  // the input held to be stored, up to blockStart_
};

// Positions in the chains are 32-bit: larger inputs are compressed a gibibyte at a time, each
// part on its own.
constexpr std::size_t kMaxCompressed = std::size_t{1} << 30;

}  // namespace

std::array<unsigned char, kStoredHeaderSize> storedHeader(std::size_t size) {
  const auto n = static_cast<std::uint16_t>(size);
  const auto complement = static_cast<std::uint16_t>(~n);
  return {0x00, static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
          static_cast<unsigned char>(complement), static_cast<unsigned char>(complement >> 8)};
}

void appendStored(std::vector<unsigned char>& out, const unsigned char* data, std::size_t size) {
  BitWriter bits(out);
  storeIn(bits, data, size);
}

Result RunBlock::writeTo(Sink& out) const {
  static constexpr std::array<unsigned char, 4096> kZeros{};
  if (const Result r = out.write(head.data(), head.size()); !r.ok()) {
    return r;
  }
  if (zeros >= kZeros.size()) {
    if (const Result r = out.writeRepeated(kZeros.data(), kZeros.size(), zeros / kZeros.size());
        !r.ok()) {
      return r;
    }
  }
  if (const Result r = out.write(kZeros.data(), static_cast<std::size_t>(zeros % kZeros.size()));
      !r.ok()) {
    return r;
  }
  return out.write(tail.data(), tail.size());
}

RunBlock runBlock(unsigned char value, std::uint64_t length) {
  RunBlock run;
  if (length == 0) {
    return run;
  }
  // The first byte is a literal; each copy after it repeats the byte before, at distance 1.
  const std::uint64_t copies = (length - 1) / kMaxMatch;
  const auto rest = static_cast<std::size_t>((length - 1) % kMaxMatch);
  const bool restCopied = rest >= kMinMatch;
  const std::size_t restSymbol = kFirstLengthSymbol + kTables.lengthSymbol[rest];

  // A complete code in which the full copy's code, and distance 1's, are single zero bits.
  LitLenCode litLen;
  litLen.lengths[kMaxMatchSymbol] = 1;
  litLen.lengths[value] = 2;
  litLen.lengths[kEndOfBlock] = restCopied ? 3 : 2;
  if (restCopied) {
    litLen.lengths[restSymbol] = 3;
  }
  litLen.assignCodes();
  DistanceCode distance;
  distance.lengths[0] = 1;
  distance.lengths[1] = 1;
  distance.assignCodes();

  BitWriter head(run.head);
  head.put(kDynamicType, kBlockHeaderBits);
  DynamicHeader(litLen, distance).writeTo(head);
  litLen.put(head, value);
  auto tail = [&](BitWriter& out) {
    if (restCopied) {
      litLen.put(out, restSymbol);
      const SymbolRange& range = kTables.length[restSymbol - kFirstLengthSymbol];
      out.put(static_cast<std::uint32_t>(rest - range.base), range.extraBits);
      distance.put(out, 0);
    } else {
      for (std::size_t i = 0; i < rest; ++i) {
        litLen.put(out, value);
      }
    }
    litLen.put(out, kEndOfBlock);
    endPiece(out);
  };
  std::uint64_t zeroBits = 2 * copies;
  if (zeroBits < head.room()) {
    head.put(0, static_cast<unsigned>(zeroBits));
    tail(head);
    return run;
  }
  zeroBits -= head.room();
  head.align();
  run.zeros = zeroBits / 8;
  BitWriter tailBits(run.tail);
  tailBits.put(0, static_cast<unsigned>(zeroBits % 8));
  tail(tailBits);
  return run;
}

std::vector<unsigned char> compress(const unsigned char* data, std::size_t size) {
  std::vector<unsigned char> out;
  BitWriter bits(out);
  for (std::size_t at = 0; at < size; at += kMaxCompressed) {
    Compressor(data + at, std::min(kMaxCompressed, size - at), bits).run();
  }
  endPiece(bits);
  return out;
}

DeflatedPiece deflate(const unsigned char* data, std::size_t size, Codec& codec) {
  return {compress(data, size), size, codec.crc32(0, data, size)};
}

std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB) {
  return multiply(zeroBytesFactor(lengthB), crcA) ^ crcB;
}

std::uint32_t crc32Repeated(std::uint32_t crcBlock, std::uint64_t blockSize, std::uint64_t count) {
  // Built up by doubling, as a power is: the copies so far twice over, then one more where the
  // count's next bit is set.
  const std::uint32_t blockFactor = zeroBytesFactor(blockSize);
  std::uint32_t crc = 0;
  std::uint32_t factor = kOne;  // of the copies so far
  for (int bit = 63; bit >= 0; --bit) {
    crc = multiply(factor, crc) ^ crc;
    factor = multiply(factor, factor);
    if (((count >> bit) & 1U) != 0) {
      crc = multiply(blockFactor, crc) ^ crcBlock;
      factor = multiply(factor, blockFactor);
    }
  }
  return crc;
}

std::uint32_t crc32Run(unsigned char value, std::uint64_t length) {
  return crc32Repeated(crcOfByte(value), 1, length);
}

}  // namespace kovrel
