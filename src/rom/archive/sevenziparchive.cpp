#include "rom/archive/sevenziparchive.h"

#include <algorithm>
#include <array>

#include "rom/archive/memberchooser.h"
#include "rom/bigendian.h"

namespace kovrel {

namespace {

constexpr std::array<unsigned char, 6> kSignature = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr unsigned char kMajorVersion = 0;

// The header's property IDs.
enum Id : unsigned char {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kName = 0x11,
  kEncodedHeader = 0x17,
  // Like kEmptyFile, it has no branch in parseHeader, which steps over any property it does not
  // handle by the size stored before it.
  kDummy = 0x19,
};

// A coder's flags byte: the ID's length, then what follows it.
constexpr unsigned kIdSizeMask = 0x0F;
// With this bit two counts follow the ID, inputs then outputs; without it the coder has one of
// each.
constexpr unsigned kComplexCoder = 0x10;
// A size and that many bytes of properties follow. Flags 0x23, for example, mean a three-byte ID
// with properties after it, the usual shape of an LZMA coder.
constexpr unsigned kHasProperties = 0x20;
constexpr unsigned kAlternatives = 0x80;

// An encoded header may itself be encoded; 7-Zip writes one level.
constexpr int kMaxHeaderDepth = 4;

using MethodId = std::vector<unsigned char>;
// Constant bytes, not vectors: nothing is allocated before the run, where a machine without the
// memory could not be told so.
constexpr std::array<unsigned char, 1> kCopy = {0x00};
constexpr std::array<unsigned char, 3> kLzma = {0x03, 0x01, 0x01};
constexpr std::array<unsigned char, 1> kLzma2 = {0x21};
constexpr std::array<unsigned char, 4> kAes = {0x06, 0xF1, 0x07, 0x01};

template <std::size_t N>
bool is(const MethodId& id, const std::array<unsigned char, N>& known) {
  return id.size() == N && std::equal(id.begin(), id.end(), known.begin());
}
template <std::size_t N>
MethodId idOf(const std::array<unsigned char, N>& known) {
  return {known.begin(), known.end()};
}

std::string nameOf(const MethodId& id) {
  struct Named {
    MethodId id;
    const char* name;
  };
  static const std::array<Named, 18> kNames = {{
      {idOf(kCopy), "Copy"},
      {idOf(kLzma), "LZMA"},
      {idOf(kLzma2), "LZMA2"},
      {idOf(kAes), "AES"},
      {{0x03}, "Delta"},
      {{0x03, 0x03, 0x01, 0x03}, "BCJ"},
      {{0x03, 0x03, 0x01, 0x1B}, "BCJ2"},
      {{0x03, 0x03, 0x02, 0x05}, "PPC"},
      {{0x03, 0x03, 0x04, 0x01}, "IA64"},
      {{0x03, 0x03, 0x05, 0x01}, "ARM"},
      {{0x03, 0x03, 0x07, 0x01}, "ARMT"},
      {{0x03, 0x03, 0x08, 0x05}, "SPARC"},
      {{0x0A}, "ARM64"},
      {{0x0B}, "RISC-V"},
      {{0x03, 0x04, 0x01}, "PPMd"},
      {{0x04, 0x01, 0x08}, "Deflate"},
      {{0x04, 0x01, 0x09}, "Deflate64"},
      {{0x04, 0x02, 0x02}, "BZip2"},
  }};
  for (const Named& n : kNames) {
    if (n.id == id) {
      return n.name;
    }
  }
  std::string hex = "method ";
  for (const unsigned char b : id) {
    hex += "0123456789ABCDEF"[b >> 4];
    hex += "0123456789ABCDEF"[b & 0xF];
  }
  return id.empty() ? "an empty method" : hex;
}

// UTF-16LE, as 7-Zip keeps names, to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8(const unsigned char* p, std::size_t units) {
  std::string out;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t c = static_cast<std::uint32_t>(readLe(p + 2 * i, 2));
    // A high surrogate needs a second unit after it; the bound keeps the last unit from reading
    // past the name.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      const auto low = static_cast<std::uint32_t>(readLe(p + 2 * i + 2, 2));
      if (low >= 0xDC00 && low < 0xE000) {
        // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
        // and the extra step of i consumes the second unit.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // A joined pair is at least 0x10000 and passes by. After a high surrogate without its partner,
    // the following unit has not been consumed and is decoded on its own next turn.
    if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The shift binds tighter than the OR. U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, the bytes C3
      // A9.
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// What StreamsInfo describes: the packed streams, the folders, and the files' streams in them.
struct FolderInfo {
  // Its packedOffset and packedSize stay 0 until placeFolders works them out from the pack sizes.
  SevenZipArchive::Folder folder;
  std::size_t packedStreams = 0;  // how many packed streams the folder takes
  std::uint64_t substreams = 1;
};

// sizes and crcs run in parallel, one entry for each substream, and parseHeader walks both with a
// single index. Anything that adds to one must add to the other.
struct Streams {
  // Counted from the end of the signature header, not from the start of the file.
  std::uint64_t packPosition = 0;
  std::vector<std::uint64_t> packSizes;
  std::vector<FolderInfo> folders;
  std::vector<std::uint64_t> sizes;  // each substream's, folder by folder
  std::vector<std::optional<std::uint32_t>> crcs;
};

}  // namespace

// Bounded reads of the header's fields: a field past its end marks the reader bad, and every
// count is held to what the remaining bytes could describe, so nothing is allocated for a lie.
class SevenZipArchive::HeaderReader {
 public:
  // Borrows the bytes: the buffer must stay alive and unchanged for as long as the reader is used.
  HeaderReader(const unsigned char* data, std::size_t size) : p_(data), left_(size) {}
  bool bad() const { return bad_; }
  std::size_t left() const { return left_; }
  const unsigned char* at() const { return p_; }

  // Past the end this yields 0, which is also kEnd, so the loops over property IDs stop there too
  // and must look at bad() to tell the two apart.
  unsigned byte() {
    if (left_ == 0) {
      bad_ = true;
      return 0;
    }
    --left_;
    return *p_++;
  }
  // 7-Zip's variable-length number: the first byte's leading ones count the bytes after it.
  std::uint64_t number() {
    const unsigned first = byte();
    std::uint64_t value = 0;
    unsigned mask = 0x80;
    for (unsigned i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        // The first byte's bits below its first zero are the value's top bits, above the
        // little-endian bytes already read. For 81 23, one byte follows (0x23) and the low bits of
        // 0x81 give 1 << 8, so the result is 0x123.
        return value | std::uint64_t{first & (mask - 1)} << (8 * i);
      }
      value |= std::uint64_t{byte()} << (8 * i);
      mask >>= 1;
    }
    // A first byte of 0xFF has no zero bit: all eight bytes after it are the value.
    return value;
  }
  // A count of things each described by at least one byte of what is left.
  std::size_t count() {
    // Compared in 64 bits before narrowing, so a huge number cannot shrink into a plausible
    // size_t.
    const std::uint64_t n = number();
    if (n > left_) {
      bad_ = true;
      return 0;
    }
    return static_cast<std::size_t>(n);
  }
  std::uint32_t uint32() {
    if (!need(4)) {
      return 0;
    }
    const auto v = static_cast<std::uint32_t>(readLe(p_, 4));
    skip(4);
    return v;
  }
  // Once the reader is bad this answers false even for zero bytes, so a failure sticks and later
  // skips move nothing.
  bool need(std::uint64_t n) {
    if (n > left_) {
      bad_ = true;
    }
    return !bad_;
  }
  void skip(std::uint64_t n) {
    if (need(n)) {
      p_ += n;
      left_ -= static_cast<std::size_t>(n);
    }
  }
  // `n` bits, most significant first; `n` is bounded by the caller.
  std::vector<bool> bits(std::size_t n) {
    // The result has n entries even when the bytes run out, so callers can index it and test bad()
    // afterwards. With n = 10, the bytes A0 40 set entries 0, 2 and 9.
    std::vector<bool> v(n);
    unsigned b = 0;
    for (std::size_t i = 0; i < n && !bad_; ++i) {
      if (i % 8 == 0) {
        b = byte();
      }
      v[i] = (b & (0x80U >> (i % 8))) != 0;
    }
    return v;
  }
  // A list of flags that may say "all defined" in its first byte.
  std::vector<bool> defined(std::size_t n) {
    // A nonzero first byte stands for the whole list, and no bit field follows it.
    if (byte() != 0) {
      return std::vector<bool>(n, true);
    }
    return bits(n);
  }
  // Only the defined entries have four bytes stored; the others take no space and stay empty. The
  // list has n entries even on failure.
  std::vector<std::optional<std::uint32_t>> digests(std::size_t n) {
    const std::vector<bool> have = defined(n);
    std::vector<std::optional<std::uint32_t>> crcs(n);
    for (std::size_t i = 0; i < n && !bad_; ++i) {
      if (have[i]) {
        crcs[i] = uint32();
      }
    }
    return crcs;
  }

  bool streams(Streams& s);

 private:
  bool packInfo(Streams& s);
  bool unpackInfo(Streams& s);
  bool folder(FolderInfo& f);
  bool substreams(Streams& s);

  const unsigned char* p_;
  std::size_t left_;
  bool bad_ = false;
};

// The sections are optional but their order is fixed. Between them, id holds the ID already read
// but not yet handled, so each section that is present must read the next one before moving on.
bool SevenZipArchive::HeaderReader::streams(Streams& s) {
  unsigned id = byte();
  if (id == kPackInfo) {
    if (!packInfo(s)) {
      return false;
    }
    id = byte();
  }
  if (id == kUnpackInfo) {
    if (!unpackInfo(s)) {
      return false;
    }
    id = byte();
  }
  // Without SubStreamsInfo each folder is one stream.
  for (const FolderInfo& f : s.folders) {
    s.sizes.push_back(f.folder.unpackedSize);
    s.crcs.push_back(f.folder.crc);
  }
  if (id == kSubStreamsInfo) {
    if (!substreams(s)) {
      return false;
    }
    id = byte();
  }
  return !bad_ && id == kEnd;
}

bool SevenZipArchive::HeaderReader::packInfo(Streams& s) {
  s.packPosition = number();
  const std::size_t n = count();
  // The size and digest lists may come in either order, up to kEnd.
  for (unsigned id = byte(); !bad_ && id != kEnd; id = byte()) {
    if (id == kSize) {
      s.packSizes.resize(n);
      for (std::uint64_t& size : s.packSizes) {
        size = number();
      }
    } else if (id == kCrc) {
      // The result is dropped, but the call is needed to move the reader past the list.
      digests(n);  // the packed streams' own: the unpacked ones' are checked instead
    } else {
      return false;
    }
  }
  // A nonzero stream count without a size list fails here, since packSizes would still be empty.
  return !bad_ && s.packSizes.size() == n;
}

// Reads one folder's coders and how their streams are joined. Chains that cannot be unpacked are
// still read to their end, because the next folder starts right after and because check() names
// the coder that stands in the way.
bool SevenZipArchive::HeaderReader::folder(FolderInfo& f) {
  const std::size_t coders = count();
  std::uint64_t inStreams = 0;
  std::uint64_t outStreams = 0;
  // Later code takes coders.front() without asking, so a folder has at least one coder.
  if (coders == 0) {
    return false;
  }
  for (std::size_t i = 0; i < coders && !bad_; ++i) {
    const unsigned flags = byte();
    // The ID's bytes must be known to be there before the iterators below are formed over them.
    if ((flags & kAlternatives) != 0 || !need(flags & kIdSizeMask)) {
      return false;
    }
    f.folder.coders.emplace_back(at(), at() + (flags & kIdSizeMask));
    skip(flags & kIdSizeMask);
    std::uint64_t in = 1;
    std::uint64_t out = 1;
    if ((flags & kComplexCoder) != 0) {
      in = count();
      out = count();
    }
    inStreams += in;
    outStreams += out;
    if ((flags & kHasProperties) != 0) {
      const std::size_t size = count();
      if (need(size)) {
        // A later coder's properties replace an earlier one's. That is enough because they are
        // used for unpacking only when the coder is alone.
        f.folder.properties.assign(at(), at() + size);
      }
      skip(size);
    }
    // The first test makes this false for every coder of a chain, so the value from the last turn
    // holds for the whole folder.
    f.folder.simple = coders == 1 && in == 1 && out == 1;
  }
  // Bounds the loop over bind pairs by the bytes left, and rules out zero before 1 is subtracted.
  if (bad_ || outStreams == 0 || outStreams > left() + 1) {
    return false;
  }
  // All outputs but one feed another coder's input. Two coders with one input and one output each
  // have 2 - 1 = 1 bind pair and 2 - 1 = 1 packed stream.
  const std::uint64_t bindPairs = outStreams - 1;
  for (std::uint64_t i = 0; i < bindPairs; ++i) {
    // The input and output indexes are read only to get past them: a folder with bind pairs is not
    // simple and is refused by check().
    number();
    number();
  }
  if (inStreams < bindPairs) {
    return false;
  }
  const std::uint64_t packed = inStreams - bindPairs;
  if (packed > left() + 1) {
    return false;
  }
  // With several packed streams the header lists which input each one feeds; with a single one
  // there is no list to read.
  if (packed > 1) {
    for (std::uint64_t i = 0; i < packed; ++i) {
      number();
    }
  }
  f.packedStreams = static_cast<std::size_t>(packed);
  // One unpacked size for each coder's output, read later; kept in `substreams` meanwhile.
  f.substreams = outStreams;
  return !bad_;
}

bool SevenZipArchive::HeaderReader::unpackInfo(Streams& s) {
  if (byte() != kFolder) {
    return false;
  }
  // Each folder takes at least three bytes: its coders' count, one coder's flags and its size.
  const std::size_t n = count();
  // Checked before the resize, because a FolderInfo takes far more memory than the three header
  // bytes that can describe it.
  if (n > left() / 3 || byte() != 0) {
    return false;  // or folders kept elsewhere, which 7-Zip never writes
  }
  s.folders.resize(n);
  for (FolderInfo& f : s.folders) {
    if (!folder(f)) {
      return false;
    }
  }
  if (byte() != kCodersUnpackSize) {
    return false;
  }
  // The sizes follow the whole list of folders, not each folder, which is why this is a second
  // pass.
  for (FolderInfo& f : s.folders) {
    // The folder's result is the last coder's output in every chain 7-Zip writes, and the only
    // one in a simple folder.
    for (std::uint64_t i = 0; i < f.substreams && !bad_; ++i) {
      f.folder.unpackedSize = number();
    }
    f.substreams = 1;
  }
  for (unsigned id = byte(); !bad_ && id != kEnd; id = byte()) {
    if (id != kCrc) {
      return false;
    }
    // One digest list covers all folders, in order. A folder without a defined digest keeps an
    // empty crc.
    const std::vector<std::optional<std::uint32_t>> crcs = digests(n);
    for (std::size_t i = 0; i < n && !bad_; ++i) {
      s.folders[i].folder.crc = crcs[i];
    }
  }
  return !bad_;
}

// Splits each folder into its files' streams, and replaces the one entry per folder that streams()
// put into sizes and crcs.
bool SevenZipArchive::HeaderReader::substreams(Streams& s) {
  unsigned id = byte();
  std::uint64_t total = 0;
  if (id == kNumUnpackStream) {
    for (FolderInfo& f : s.folders) {
      f.substreams = count();
      total += f.substreams;
    }
    id = byte();
  } else {
    total = s.folders.size();
  }
  // Each substream after a folder's first needs at least one byte for its size, so the total
  // cannot exceed the bytes left plus one for each folder.
  if (bad_ || total > left() + s.folders.size()) {
    return false;
  }
  s.sizes.clear();
  s.crcs.clear();
  const bool sized = id == kSize;
  for (const FolderInfo& f : s.folders) {
    if (f.substreams == 0) {
      continue;
    }
    // Several substreams cannot be told apart without sizes; a single one is the whole folder and
    // needs none.
    if (f.substreams > 1 && !sized) {
      return false;
    }
    std::uint64_t sum = 0;
    for (std::uint64_t i = 1; i < f.substreams && !bad_; ++i) {
      const std::uint64_t size = number();
      // Keeps sum within the folder's size, so neither this subtraction nor the one after the loop
      // can wrap.
      if (size > f.folder.unpackedSize - sum) {
        return false;
      }
      sum += size;
      s.sizes.push_back(size);
    }
    // The last size is not stored but is what remains: a folder of 100 bytes with three substreams
    // and stored sizes 30 and 50 gives 20.
    s.sizes.push_back(f.folder.unpackedSize - sum);
  }
  if (sized) {
    // The sizes were read in the loop above, so the next ID comes only now.
    id = byte();
  }
  // The digests of the streams whose folder does not give one.
  std::size_t unknown = 0;
  for (const FolderInfo& f : s.folders) {
    // Must stay the exact opposite of the test in the loop that fills crcs; otherwise next would
    // run past given or pair digests with the wrong streams. A one-stream folder with a CRC adds
    // 0, a folder of three adds 3.
    if (f.substreams != 1 || !f.folder.crc) {
      unknown += static_cast<std::size_t>(f.substreams);
    }
  }
  // Already full length, so when no digest list follows, every entry can still be read and is
  // empty.
  std::vector<std::optional<std::uint32_t>> given(unknown);
  for (; !bad_ && id != kEnd; id = byte()) {
    if (id != kCrc) {
      return false;
    }
    given = digests(unknown);
  }
  std::size_t next = 0;
  for (const FolderInfo& f : s.folders) {
    if (f.substreams == 1 && f.folder.crc) {
      s.crcs.push_back(f.folder.crc);
      continue;
    }
    for (std::uint64_t i = 0; i < f.substreams; ++i) {
      s.crcs.push_back(given[next++]);
    }
  }
  return !bad_;
}

// Does not seek: the file must already stand at packedOffset, as both readHeader and open()
// arrange. Nothing else may move it while the stream is read.
SevenZipArchive::FolderStream::FolderStream(Source& file, const Folder& folder)
    : range_(std::make_unique<Slice>(file, folder.packedSize)) {
  if (const std::optional<LzmaDecoder::Setup> setup = lzmaSetup(folder)) {
    // The decoder draws its packed bytes from range_, which is declared first and so is destroyed
    // after it.
    decoder_ = Codec::unpackLzma(*setup, *range_);
  }
}

SevenZipArchive::FolderStream::~FolderStream() = default;

ReadResult SevenZipArchive::FolderStream::read(unsigned char* dst, std::size_t capacity) {
  // A Copy folder has no decoder: its packed bytes are the result.
  return decoder_ ? decoder_->read(dst, capacity) : range_->read(dst, capacity);
}

const unsigned char* SevenZipArchive::FolderStream::history(std::uint64_t& size) const {
  // Without a decoder there is no history to lend, and size is left as it was.
  return decoder_ ? decoder_->history(size) : nullptr;
}

std::optional<LzmaDecoder::Setup> SevenZipArchive::lzmaSetup(const Folder& folder) {
  const MethodId& id = folder.coders.front();
  if (!is(id, kLzma) && !is(id, kLzma2)) {
    return std::nullopt;
  }
  LzmaDecoder::Setup setup;
  setup.variant = is(id, kLzma) ? LzmaDecoder::Variant::lzma : LzmaDecoder::Variant::lzma2;
  setup.properties = folder.properties;
  setup.unpackedSize = folder.unpackedSize;
  return setup;
}

SevenZipArchive::SevenZipArchive(Source& file, std::uint64_t fileSize, Codec& codec)
    : file_(file), fileSize_(fileSize), codec_(codec) {}
SevenZipArchive::~SevenZipArchive() = default;

SevenZipArchive::Problem SevenZipArchive::readAt(std::uint64_t offset, unsigned char* dst,
                                                 std::size_t size) {
  // Written as a subtraction after the first test, so that a huge offset or size cannot wrap. A
  // range outside the file is damage and is found without a read.
  if (offset > fileSize_ || size > fileSize_ - offset) {
    return Problem::damaged;
  }
  if (const int failed = file_.seekTo(offset); failed != 0) {
    error_ = failed;
    return Problem::readError;
  }
  const ReadResult got = readFully(file_, dst, size);
  if (got.failed()) {
    error_ = got.error;
    // A failure that carries no error number is put down to the data, not to the file.
    return got.error != 0 ? Problem::readError : Problem::damaged;
  }
  return got.size == size ? Problem::none : Problem::damaged;
}

SevenZipArchive::Problem SevenZipArchive::check(const Folder& folder) {
  for (const MethodId& id : folder.coders) {
    if (is(id, kAes)) {
      return Problem::password;
    }
  }
  const MethodId& id = folder.coders.front();
  if (!folder.simple || (!is(id, kCopy) && !is(id, kLzma) && !is(id, kLzma2))) {
    // The coder that is not ours to run: a filter or a method before the LZMA behind it.
    const auto other =
        std::find_if(folder.coders.begin(), folder.coders.end(),
                     [](const MethodId& c) { return !is(c, kLzma) && !is(c, kLzma2); });
    method_ = nameOf(other != folder.coders.end() ? *other : id);
    return Problem::method;
  }
  if (folder.packedOffset > fileSize_ || folder.packedSize > fileSize_ - folder.packedOffset) {
    return Problem::damaged;
  }
  if (const std::optional<LzmaDecoder::Setup> setup = lzmaSetup(folder)) {
    const std::optional<std::uint64_t> window = LzmaDecoder::windowSize(*setup);
    if (!window) {
      return Problem::damaged;
    }
    if (*window > kMaxRomSize) {
      return Problem::tooLarge;
    }
  } else if (folder.packedSize != folder.unpackedSize) {
    return Problem::damaged;
  }
  return Problem::none;
}

// Streams go into folders as they come: the pack streams in order, each folder taking as many
// as it has inputs.
static bool placeFolders(const Streams& s, std::uint64_t fileSize,
                         std::vector<SevenZipArchive::Folder>& folders) {
  if (s.packPosition > fileSize) {
    return false;
  }
  std::uint64_t offset = SevenZipArchive::kSignatureHeaderSize + s.packPosition;
  std::size_t stream = 0;
  folders.clear();
  for (const FolderInfo& f : s.folders) {
    SevenZipArchive::Folder folder = f.folder;
    folder.packedOffset = offset;
    folder.packedSize = 0;
    // stream runs on across folders. Pack sizes 10, 20, 30 with folders taking 1 and 2 streams
    // give the first folder 10 bytes and the second 50, starting 10 bytes later.
    for (std::size_t i = 0; i < f.packedStreams; ++i, ++stream) {
      if (stream >= s.packSizes.size() || s.packSizes[stream] > fileSize) {
        return false;
      }
      folder.packedSize += s.packSizes[stream];
      offset += s.packSizes[stream];
    }
    if (offset > fileSize) {
      return false;
    }
    // One entry for each of s.folders in the same order, so an index into one serves for the
    // other.
    folders.push_back(std::move(folder));
  }
  return true;
}

// Replaces an encoded header with its unpacked bytes and calls itself on the result, until the
// bytes start with kHeader. On success, header holds that plain header for parseHeader.
SevenZipArchive::Problem SevenZipArchive::readHeader(std::vector<unsigned char>& header,
                                                     int depth) {
  HeaderReader r(header.data(), header.size());
  const unsigned id = r.byte();
  if (id == kHeader) {
    return Problem::none;
  }
  // The first call has depth 0, so four layers can be unpacked, and a fifth is refused instead of
  // recursing without end.
  if (id != kEncodedHeader || depth >= kMaxHeaderDepth) {
    return Problem::damaged;
  }
  Streams s;
  if (!r.streams(s) || s.folders.size() != 1 || !placeFolders(s, fileSize_, folders_)) {
    return Problem::damaged;
  }
  const Folder block = folders_.front();
  if (const Problem p = check(block); p != Problem::none) {
    // Tells a header that cannot be read from a member that cannot be unpacked; the two share
    // Problem::method.
    methodPacksHeader_ = p == Problem::method;
    return p;
  }
  // Comes before the buffer is sized, since unpackedSize is only what the header claims.
  if (block.unpackedSize > kMaxHeader) {
    return Problem::tooManyMembers;
  }
  if (const int failed = file_.seekTo(block.packedOffset); failed != 0) {
    error_ = failed;
    return Problem::readError;
  }
  FolderStream stream(file_, block);
  // Overwrites the bytes that r was reading, so r must not be used from here on.
  header.assign(static_cast<std::size_t>(block.unpackedSize), 0);
  const ReadResult got = readFully(stream, header.data(), header.size());
  if (got.failed() && got.error != 0) {
    error_ = got.error;
    return Problem::readError;
  }
  if (got.failed() || got.size != header.size() ||
      (block.crc && codec_.crc32(0, header.data(), header.size()) != *block.crc)) {
    return Problem::damaged;
  }
  // This block held the header, not a member.
  folders_.clear();
  return readHeader(header, depth + 1);
}

SevenZipArchive::Problem SevenZipArchive::parseHeader(const std::vector<unsigned char>& header,
                                                      std::vector<Member>& members) {
  HeaderReader r(header.data(), header.size());
  r.byte();  // kHeader
  unsigned id = r.byte();
  if (id == kArchiveProperties) {
    for (unsigned type = r.byte(); !r.bad() && type != kEnd; type = r.byte()) {
      // An archive property is its type, its size and its bytes; the size is enough to step over
      // it.
      r.skip(r.number());
    }
    id = r.byte();
  }
  if (id == kAdditionalStreamsInfo) {
    // Parsed only to find where the section ends.
    Streams unused;
    if (!r.streams(unused)) {
      return Problem::damaged;
    }
    id = r.byte();
  }
  Streams s;
  if (id == kMainStreamsInfo) {
    if (!r.streams(s)) {
      return Problem::damaged;
    }
    id = r.byte();
  }
  if (!placeFolders(s, fileSize_, folders_)) {
    return Problem::damaged;
  }
  std::size_t files = 0;
  std::vector<bool> emptyStream;
  std::vector<std::string> names;
  if (id == kFilesInfo) {
    files = r.count();
    emptyStream.assign(files, false);
    for (unsigned type = r.byte(); !r.bad() && type != kEnd; type = r.byte()) {
      const std::size_t size = r.count();
      // Gives the property a reader of its own, so that a bad one cannot read into the next. It
      // must be made before r skips the body, as at() would then point past it.
      HeaderReader field(r.at(), size);
      r.skip(size);
      if (type == kEmptyStream) {
        emptyStream = field.bits(files);
      } else if (type == kName) {
        if (field.byte() != 0) {
          return Problem::damaged;  // names kept elsewhere: 7-Zip never writes that
        }
        names.clear();
        while (names.size() < files && field.left() >= 2) {
          const unsigned char* start = field.at();
          std::size_t units = 0;
          // Names lie end to end, each closed by a zero unit: 61 00 00 00 is one unit and its end.
          // The skip after this loop takes the zero, and marks the field bad if there is none.
          while (field.left() >= 2 && readLe(field.at(), 2) != 0) {
            field.skip(2);
            ++units;
          }
          field.skip(2);
          names.push_back(utf8(start, units));
        }
      }
      if (field.bad()) {
        return Problem::damaged;
      }
    }
    id = r.byte();
  }
  // The name property may be missing altogether, but a list that falls short of the file count
  // would give files the wrong names.
  if (r.bad() || id != kEnd || (!names.empty() && names.size() != files)) {
    return Problem::damaged;
  }
  // Each file with a stream takes the next substream, folder by folder.
  std::size_t block = 0;
  std::uint64_t inFolder = 0;
  std::uint64_t offset = 0;
  std::size_t stream = 0;
  for (std::size_t i = 0; i < files; ++i) {
    if (emptyStream[i]) {
      // i counts all files and stream only those with data, which is why names takes the one index
      // and sizes the other.
      continue;  // a directory, or an empty file: nothing to unpack
    }
    // A loop, not a single test, because a folder may have no substreams. With 2, 0 and 1
    // substreams of sizes 10, 20 and 5, the files land in folder 0 at 0, folder 0 at 10 and folder
    // 2 at 0.
    while (block < s.folders.size() && inFolder == s.folders[block].substreams) {
      ++block;
      inFolder = 0;
      offset = 0;
    }
    if (block == s.folders.size() || stream >= s.sizes.size()) {
      return Problem::damaged;  // more files than streams
    }
    Member m;
    m.name = names.empty() ? std::string() : names[i];
    m.folder = block;
    m.offset = offset;
    m.size = s.sizes[stream];
    m.crc = s.crcs[stream];
    members.push_back(std::move(m));
    offset += s.sizes[stream];
    ++inFolder;
    ++stream;
  }
  return Problem::none;
}

SevenZipArchive::Problem SevenZipArchive::findRom(Member& rom,
                                                  std::vector<std::string>& candidates) {
  std::array<unsigned char, kSignatureHeaderSize> start{};
  if (const Problem p = readAt(0, start.data(), start.size()); p != Problem::none) {
    return p;
  }
  // The CRC at byte 8 covers the 20 bytes from byte 12: the header's offset, size and CRC. They
  // are used only once it matches.
  if (!std::equal(kSignature.begin(), kSignature.end(), start.begin()) ||
      start[6] != kMajorVersion ||
      codec_.crc32(0, start.data() + 12, 20) != static_cast<std::uint32_t>(readLe(&start[8], 4))) {
    return Problem::damaged;
  }
  const std::uint64_t nextOffset = readLe(&start[12], 8);
  const std::uint64_t nextSize = readLe(&start[20], 8);
  const auto nextCrc = static_cast<std::uint32_t>(readLe(&start[28], 4));
  // Tests 32 + nextOffset + nextSize <= fileSize_ without adding, so nothing wraps. In a file of
  // 100 bytes, offset 60 with size 8 just fits and size 9 does not.
  if (nextOffset > fileSize_ || nextSize > fileSize_ - nextOffset ||
      kSignatureHeaderSize > fileSize_ - nextOffset - nextSize) {
    return Problem::damaged;  // cut short
  }
  if (nextSize > kMaxHeader) {
    return Problem::tooManyMembers;
  }
  if (nextSize == 0) {
    return Problem::noRom;  // an empty archive
  }
  std::vector<unsigned char> header(static_cast<std::size_t>(nextSize));
  if (const Problem p = readAt(kSignatureHeaderSize + nextOffset, header.data(), header.size());
      p != Problem::none) {
    return p;
  }
  if (codec_.crc32(0, header.data(), header.size()) != nextCrc) {
    return Problem::damaged;
  }
  if (const Problem p = readHeader(header, 0); p != Problem::none) {
    return p;
  }
  std::vector<Member> members;
  if (const Problem p = parseHeader(header, members); p != Problem::none) {
    return p;
  }
  const Member* chosen = nullptr;
  if (const Problem p = chooseRom<Problem>(members, chosen, candidates); p != Problem::none) {
    return p;
  }
  // A copy, because chosen points into the local list. It is made before the check, so the caller
  // has the member even when its folder cannot be unpacked.
  rom = *chosen;
  // Only the chosen member's folder is checked; others may use any method or be encrypted.
  if (const Problem p = check(folders_[rom.folder]); p != Problem::none) {
    return p;
  }
  // A member larger than the bound is the layer's to refuse, by its size; one that lies past
  // the bound in its solid block would cost that much unpacking to reach.
  const bool past = rom.offset > kMaxRomSize || rom.size > kMaxRomSize - rom.offset;
  // With a bound of 64 MiB, a member of 8 MiB at offset 60 MiB is past it and gives tooLarge,
  // while one of 70 MiB gives none and is left to the caller.
  return past && rom.size <= kMaxRomSize ? Problem::tooLarge : Problem::none;
}

std::unique_ptr<SevenZipArchive::FolderStream> SevenZipArchive::open(const Folder& folder) {
  if (const int failed = file_.seekTo(folder.packedOffset); failed != 0) {
    error_ = failed;
    return nullptr;
  }
  return std::make_unique<FolderStream>(file_, folder);
}

}  // namespace kovrel
