#include "image/zipwriter.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "rom/archive/ziparchive.h"

namespace kovrel {

namespace {

// The reader's own numbers where it has them public.
constexpr std::uint32_t kLocalHeaderSignature = ZipArchive::kLocalHeader;
// Every member is marked as deflated, even one whose bytes are merely stored, because they stand
// in deflate's own stored blocks.
constexpr std::uint16_t kMethodDeflate = ZipArchive::kDeflated;
// Low byte first, as ZIP writes its numbers, each of these signatures begins with the letters PK.
constexpr std::uint32_t kDescriptorSignature = 0x08074B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;

constexpr std::uint16_t kVersionDeflate = 20;  // 2.0: deflate, folders
constexpr std::uint16_t kVersionZip64 = 45;    // 4.5: ZIP64's records
// The version that made the archive, on Unix's terms (high byte 3): Info-ZIP's unzip takes an
// MS-DOS archive's names for code page 437 whatever their UTF-8 flag, and gives its files no
// one's read access but their owner's. Each member is a plain file anyone may read.
constexpr std::uint16_t kVersionMadeBy = (3U << 8) | kVersionZip64;
constexpr std::uint32_t kUnixFile = 0100644U << 16;  // the external attributes' high half
constexpr std::uint16_t kFlagDescriptor = 1U << 3;   // CRC-32 and sizes after the data
constexpr std::uint16_t kFlagUtf8 = 1U << 11;        // the name is UTF-8, not code page 437
constexpr std::uint16_t kZip64ExtraId = 0x0001;

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kZip64EndSize = 56;
// The ZIP64 end record's own size field counts what follows it.
constexpr std::uint64_t kZip64EndRest = kZip64EndSize - 12;

// A member's deflated data outgrows its bytes by a stored block's header every 64 KiB, and by
// a block cut short wherever a run or a piece comes between: well inside this.
std::uint64_t packedBound(std::uint64_t size) {
  constexpr std::uint64_t kSlack = std::uint64_t{1} << 20;
  // For 1 MiB this is 256 + 1048576, which makes the bound 2097408. A sum past 64 bits is held at
  // the maximum: wrapped to a small number, it would cost a huge member its ZIP64 fields.
  const std::uint64_t grown = size / 4096 + kSlack;
  return size > std::numeric_limits<std::uint64_t>::max() - grown
             ? std::numeric_limits<std::uint64_t>::max()
             : size + grown;
}

// Runs shorter than this are stored: a run block costs some 20 bytes at the least.
constexpr std::uint64_t kShortestRun = 256;
// A block written many times over is stored once, and its stored form written that many times;
// a small one goes through the stored bytes, which would otherwise take a header per copy.
constexpr std::size_t kSmallestRepeatedBlock = 1024;
// The central directory goes out in blocks of about this size.
constexpr std::size_t kDirectoryBlock = std::size_t{64} * 1024;

// Decides whether a name needs the UTF-8 flag; plain ASCII reads the same with or without it.
bool ascii(std::string_view name) {
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (static_cast<unsigned char>(c) & 0x80U) == 0; });
}

// A value too large for its field becomes kMax32, the place holder that sends a reader to the
// ZIP64 data for the real one.
std::uint64_t clamp32(std::uint64_t value) {
  return std::min(value, ZipWriter::kMax32);
}

Result failure(int error) {
  return {Status::writeError, error};
}

}  // namespace

// Packs a date and time into MS-DOS's two 16-bit words. The year has 7 bits, so it is held within
// 1980 to 2107; the other parts must already be in range, or their bits would run into the next
// field. 17 May 2024 gives 44 << 9 | 5 << 5 | 17 = 0x58B1, and 13:45:31 gives 0x6DAF, which reads
// back as 13:45:30 because seconds are kept halved.
DosTime DosTime::of(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                    unsigned second) {
  constexpr unsigned kFirstYear = 1980;
  constexpr unsigned kLastYear = kFirstYear + 127;
  year = std::min(std::max(year, kFirstYear), kLastYear);
  DosTime t;
  t.date = static_cast<std::uint16_t>((year - kFirstYear) << 9 | month << 5 | day);
  t.time = static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
  return t;
}

// What goes into the member.

void ZipWriter::Member::open(std::uint64_t dataOffset) {
  // The buffer starts with room for a block header, so that header and data later go out in one
  // write.
  stored_.assign(kStoredHeaderSize, 0);
  stored_.reserve(kStoredHeaderSize + kMaxStoredBlock);
  runLength_ = 0;
  crc_ = 0;
  size_ = 0;
  dataOffset_ = dataOffset;
}

// Counts bytes before they are packed. The limit is tested before the addition, as the sum itself
// would wrap, and exceeding it ends the whole archive through failWith().
Result ZipWriter::Member::add(std::uint64_t size) {
  if (size > std::numeric_limits<std::uint64_t>::max() - size_) {
    return zip_.failWith(failure(EFBIG));
  }
  size_ += size;
  return {};
}

// Sends the gathered bytes as one stored block. The header is filled in only now, when the length
// is known, and its room is kept for the next block.
Result ZipWriter::Member::flushStored() {
  const std::size_t held = stored_.size() - kStoredHeaderSize;
  if (held == 0) {
    return {};
  }
  const std::array<unsigned char, kStoredHeaderSize> header = storedHeader(held);
  std::copy(header.begin(), header.end(), stored_.begin());
  const Result r = zip_.emit(stored_);
  stored_.resize(kStoredHeaderSize);
  return r;
}

// A block is sent the moment it is full, so the buffer has room again at the top of the loop and n
// is at least 1.
Result ZipWriter::Member::store(const unsigned char* src, std::size_t size) {
  while (size > 0) {
    const std::size_t n = std::min(size, kStoredHeaderSize + kMaxStoredBlock - stored_.size());
    stored_.insert(stored_.end(), src, src + n);
    src += n;
    size -= n;
    if (stored_.size() == kStoredHeaderSize + kMaxStoredBlock) {
      if (const Result r = flushStored(); !r.ok()) {
        return r;
      }
    }
  }
  return {};
}

// Ends the pending run. Its bytes were only counted so far, so this is where they enter the
// CRC-32, computed from value and length. While a run is pending stored_ holds no data, because
// writeRepeated() flushes before it starts one; a long run can therefore go straight out without
// overtaking earlier bytes.
Result ZipWriter::Member::flushRun() {
  const std::uint64_t length = runLength_;
  if (length == 0) {
    return {};
  }
  runLength_ = 0;
  crc_ = crc32Combine(crc_, crc32Run(runValue_, length), length);
  if (length < kShortestRun) {
    const std::vector<unsigned char> bytes(static_cast<std::size_t>(length), runValue_);
    return store(bytes.data(), bytes.size());
  }
  return zip_.emitRun(runBlock(runValue_, length));
}

// The run goes first because a short one ends up in stored_, which the second step then sends.
Result ZipWriter::Member::flush() {
  if (const Result r = flushRun(); !r.ok()) {
    return r;
  }
  return flushStored();
}

// Bytes that continue a pending run only lengthen it; the first different byte ends it and the
// rest is stored. With 1000 zeros pending, 00 00 07 00 makes the run 1002 long and stores 07 00. A
// run is never started here, only in writeRepeated().
Result ZipWriter::Member::write(const unsigned char* src, std::size_t size) {
  if (const Result r = zip_.check(State::inMember); !r.ok() || size == 0) {
    return r;
  }
  if (const Result r = add(size); !r.ok()) {
    return r;
  }
  std::size_t same = 0;
  if (runLength_ > 0) {
    while (same < size && src[same] == runValue_) {
      ++same;
    }
    runLength_ += same;
    if (same == size) {
      return {};
    }
  }
  if (const Result r = flushRun(); !r.ok()) {
    return r;
  }
  // Has to follow flushRun(), since the run's bytes come before these in the CRC-32.
  crc_ = zip_.codec_.crc32(crc_, src + same, size - same);
  return store(src + same, size - same);
}

// Takes one of three ways: a block of one repeated byte becomes or lengthens a run, a large block
// is sent as a stored block count times, and a small one is copied through the stored bytes. What
// is pending is flushed first unless the new bytes extend the same run.
Result ZipWriter::Member::writeRepeated(const unsigned char* block, std::size_t size,
                                        std::uint64_t count) {
  if (const Result r = zip_.check(State::inMember); !r.ok() || size == 0 || count == 0) {
    return r;
  }
  // Tested by division, because size * count could wrap.
  if (count > std::numeric_limits<std::uint64_t>::max() / size) {
    return zip_.failWith(failure(EFBIG));
  }
  const std::uint64_t total = size * count;
  if (const Result r = add(total); !r.ok()) {
    return r;
  }
  if (std::all_of(block, block + size, [block](unsigned char b) { return b == block[0]; })) {
    if (runLength_ == 0 || runValue_ != block[0]) {
      if (const Result r = flush(); !r.ok()) {
        return r;
      }
      runValue_ = block[0];
    }
    runLength_ += total;
    return {};
  }
  if (const Result r = flush(); !r.ok()) {
    return r;
  }
  // Only one copy is read for the CRC-32; the value for all the copies is derived from it by size
  // and count.
  const std::uint32_t crcBlock = zip_.codec_.crc32(0, block, size);
  crc_ = crc32Combine(crc_, crc32Repeated(crcBlock, size, count), total);
  if (size >= kSmallestRepeatedBlock) {
    std::vector<unsigned char> stored;
    appendStored(stored, block, size);
    return zip_.emitRepeated(stored.data(), stored.size(), count);
  }
  // Neighbouring copies share stored blocks here: a 512-byte block written 1000 times costs a few
  // headers instead of 1000.
  for (; count > 0; --count) {
    if (const Result r = store(block, size); !r.ok()) {
      return r;
    }
  }
  return {};
}

// Passes on data that is deflated already. size_ grows by the unpacked piece.size and offset_ by
// the packed bytes; flushing first keeps the piece behind everything written before it.
Result ZipWriter::Member::writePiece(const DeflatedPiece& piece) {
  if (const Result r = zip_.check(State::inMember); !r.ok() || piece.size == 0) {
    return r;
  }
  if (const Result r = add(piece.size); !r.ok()) {
    return r;
  }
  if (const Result r = flush(); !r.ok()) {
    return r;
  }
  crc_ = crc32Combine(crc_, piece.crc, piece.size);
  return zip_.emitPiece(piece);
}

// Tries to take the source's next bytes from the piece cache and returns how many it took. 0 means
// that nothing was taken and the caller has to copy the data itself, as happens without a cache,
// without a match, or when the piece is longer than size.
std::uint64_t ZipWriter::Member::transferFrom(Source& source, std::uint64_t size) {
  if (zip_.pieces_ == nullptr || !zip_.check(State::inMember).ok()) {
    return 0;
  }
  const DeflatedPiece* piece = zip_.pieces_->find(source, size);
  // Where the piece cannot be written, the source stays and the caller's own write meets the
  // failure, at the stage it belongs to.
  if (piece == nullptr || piece->size == 0 || piece->size > size || !writePiece(*piece).ok()) {
    return 0;
  }
  // The source moves on only after the piece is written, so a return of 0 leaves it where it was.
  zip_.pieces_->skip(source, *piece);
  return piece->size;
}

// The archive.

ZipWriter::ZipWriter(ZipSink& out, Codec& codec, PieceCache* pieces)
    : out_(out), codec_(codec), pieces_(pieces), member_(*this) {}

// The first failure stays: later ones give it back unchanged, so the caller sees the original
// cause.
Result ZipWriter::failWith(Result r) {
  if (failure_.ok()) {
    failure_ = r;
  }
  return failure_;
}

// An earlier failure comes before a wrong state. A call out of order gets EINVAL but is not
// recorded, so the archive can still go on.
Result ZipWriter::check(State state) const {
  if (!failure_.ok()) {
    return failure_;
  }
  return state_ == state ? Result{} : failure(EINVAL);
}

// Local offsets, packed sizes and the directory's position are all taken from offset_, so every
// byte must pass through here. It grows only after a successful write, and after a failure the
// sink is not called again.
template <typename Write>
Result ZipWriter::put(std::uint64_t size, const Write& write) {
  if (!failure_.ok()) {
    return failure_;
  }
  if (const Result r = write(); !r.ok()) {
    return failWith(r);
  }
  offset_ += size;
  return {};
}

Result ZipWriter::emit(const unsigned char* src, std::size_t size) {
  return put(size, [&] { return out_.write(src, size); });
}

Result ZipWriter::emitRepeated(const unsigned char* block, std::size_t size, std::uint64_t count) {
  return put(size * count, [&] { return out_.writeRepeated(block, size, count); });
}

Result ZipWriter::emitPiece(const DeflatedPiece& piece) {
  return put(piece.bytes.size(), [&] { return out_.writePiece(piece); });
}

Result ZipWriter::emitRun(const RunBlock& run) {
  return put(run.size(), [&] { return run.writeTo(out_); });
}

Result ZipWriter::beginMember(std::string_view name, DosTime time, std::uint64_t expectedSize) {
  if (const Result r = check(State::between); !r.ok()) {
    return r;
  }
  if (name.size() > kMax16) {
    return failure(ENAMETOOLONG);
  }
  Entry entry;
  entry.localOffset = offset_;
  entry.flags = static_cast<std::uint16_t>(kFlagDescriptor | (ascii(name) ? 0 : kFlagUtf8));
  entry.time = time;
  entry.zip64 = packedBound(expectedSize) >= kMax32;
  entry.nameAt = names_.size();
  entry.nameSize = static_cast<std::uint16_t>(name.size());

  std::vector<unsigned char> header;
  header.reserve(kLocalHeaderSize + name.size() + 20);
  appendLe(header, kLocalHeaderSignature, 4);
  appendLe(header, versionNeeded(entry), 2);
  appendLe(header, entry.flags, 2);
  appendLe(header, kMethodDeflate, 2);
  appendLe(header, time.time, 2);
  appendLe(header, time.date, 2);
  appendLe(header, 0, 4);  // CRC-32 and sizes: in the descriptor
  appendLe(header, entry.zip64 ? kMax32 : 0, 4);
  appendLe(header, entry.zip64 ? kMax32 : 0, 4);
  appendLe(header, name.size(), 2);
  appendLe(header, entry.zip64 ? 20 : 0, 2);
  header.insert(header.end(), name.begin(), name.end());
  if (entry.zip64) {  // both sizes, as yet unknown
    appendLe(header, kZip64ExtraId, 2);
    appendLe(header, 16, 2);
    appendLe(header, 0, 8);
    appendLe(header, 0, 8);
  }
  // What may want memory is had before anything is written: a member either begins whole or
  // leaves the archive as it was.
  member_.open(offset_ + header.size());
  names_.append(name);  // a name left here by a failure after it is one no entry points to
  entries_.push_back(entry);
  if (const Result r = emit(header); !r.ok()) {
    return r;
  }
  state_ = State::inMember;
  return {};
}

// Flushes what the member still holds, closes its deflate stream and writes the descriptor. A
// member without data still gets the final block, which makes it a valid empty stream.
Result ZipWriter::endMember() {
  if (const Result r = check(State::inMember); !r.ok()) {
    return r;
  }
  state_ = State::between;
  if (const Result r = member_.flush(); !r.ok()) {
    return r;
  }
  if (const Result r = emit(kFinalBlock.data(), kFinalBlock.size()); !r.ok()) {
    return r;
  }
  Entry& entry = entries_.back();
  // Read only after the flush, which may have added a pending run to the CRC-32.
  entry.crc = member_.crc_;
  entry.size = member_.size_;
  entry.packedSize = offset_ - member_.dataOffset_;
  if (!entry.zip64 && (entry.size >= kMax32 || entry.packedSize >= kMax32)) {
    return failWith(failure(EFBIG));  // its descriptor cannot hold its sizes
  }
  // The width has to agree with the local header: a reader expects 8-byte sizes in the descriptor
  // just where the header had a ZIP64 field.
  const std::size_t sizeBytes = entry.zip64 ? 8 : 4;
  std::vector<unsigned char> descriptor;
  appendLe(descriptor, kDescriptorSignature, 4);
  appendLe(descriptor, entry.crc, 4);
  appendLe(descriptor, entry.packedSize, sizeBytes);
  appendLe(descriptor, entry.size, sizeBytes);
  return emit(descriptor);
}

// Forgets the last member, whether still open or already ended, by going back to where its local
// header began. Only the writer's own records change; out_ is not touched, so the caller has to
// take the output back to the same offset.
Result ZipWriter::dropMember() {
  if (!failure_.ok()) {
    return failure_;
  }
  if (state_ == State::finished || entries_.empty()) {
    return failure(EINVAL);
  }
  const Entry& entry = entries_.back();
  offset_ = entry.localOffset;
  names_.resize(entry.nameAt);
  entries_.pop_back();
  state_ = State::between;
  return {};
}

// Both headers say the same: ZIP64's where either has a ZIP64 field.
std::uint16_t ZipWriter::versionNeeded(const Entry& entry) {
  return entry.zip64 || entry.localOffset >= kMax32 ? kVersionZip64 : kVersionDeflate;
}

void ZipWriter::appendCentralEntry(std::vector<unsigned char>& out, const Entry& entry) const {
  // ZIP64's field holds, in this order, the values whose own fields hold the place holder.
  std::vector<unsigned char> extra;
  if (entry.zip64) {
    appendLe(extra, entry.size, 8);
    appendLe(extra, entry.packedSize, 8);
  }
  if (entry.localOffset >= kMax32) {
    appendLe(extra, entry.localOffset, 8);
  }
  const bool zip64 = !extra.empty();
  appendLe(out, kCentralHeaderSignature, 4);
  appendLe(out, kVersionMadeBy, 2);
  appendLe(out, versionNeeded(entry), 2);
  appendLe(out, entry.flags, 2);
  appendLe(out, kMethodDeflate, 2);
  appendLe(out, entry.time.time, 2);
  appendLe(out, entry.time.date, 2);
  appendLe(out, entry.crc, 4);
  appendLe(out, entry.zip64 ? kMax32 : entry.packedSize, 4);
  appendLe(out, entry.zip64 ? kMax32 : entry.size, 4);
  appendLe(out, entry.nameSize, 2);
  appendLe(out, zip64 ? extra.size() + 4 : 0, 2);
  appendLe(out, 0, 2);  // comment
  appendLe(out, 0, 2);  // the disk it starts on
  appendLe(out, 0, 2);  // internal attributes
  appendLe(out, kUnixFile, 4);
  appendLe(out, clamp32(entry.localOffset), 4);
  out.insert(out.end(), names_.begin() + static_cast<std::ptrdiff_t>(entry.nameAt),
             names_.begin() + static_cast<std::ptrdiff_t>(entry.nameAt + entry.nameSize));
  if (zip64) {
    appendLe(out, kZip64ExtraId, 2);
    appendLe(out, extra.size(), 2);
    out.insert(out.end(), extra.begin(), extra.end());
  }
}

// Writes the directory and the end records. The state changes first, so no member can be added and
// no second directory written, even after a failure.
Result ZipWriter::finish() {
  if (const Result r = check(State::between); !r.ok()) {
    return r;
  }
  state_ = State::finished;
  const std::uint64_t directoryOffset = offset_;
  std::vector<unsigned char> block;
  // A block is sent only after it passes kDirectoryBlock, so it may run over by one whole entry:
  // fixed part, longest name and at most 28 bytes of ZIP64 field.
  block.reserve(kDirectoryBlock + kCentralHeaderSize + kMax16 + 32);
  for (const Entry& entry : entries_) {
    appendCentralEntry(block, entry);
    if (block.size() >= kDirectoryBlock) {
      if (const Result r = emit(block); !r.ok()) {
        return r;
      }
      block.clear();
    }
  }
  if (const Result r = emit(block); !r.ok()) {
    return r;
  }
  const std::uint64_t count = entries_.size();
  const std::uint64_t directorySize = offset_ - directoryOffset;
  std::vector<unsigned char> end;
  // The comparisons include the limit itself, because that value is the place holder: exactly
  // kMax16 members already need the ZIP64 record.
  if (count >= kMax16 || directorySize >= kMax32 || directoryOffset >= kMax32) {
    // Taken before end is written, so it is the place where the ZIP64 end record will start; the
    // locator below points back to it.
    const std::uint64_t zip64EndOffset = offset_;
    appendLe(end, kZip64EndSignature, 4);
    appendLe(end, kZip64EndRest, 8);
    appendLe(end, kVersionMadeBy, 2);
    appendLe(end, kVersionZip64, 2);
    appendLe(end, 0, 4);  // this disk
    appendLe(end, 0, 4);  // the directory's disk
    appendLe(end, count, 8);
    appendLe(end, count, 8);
    appendLe(end, directorySize, 8);
    appendLe(end, directoryOffset, 8);
    // The locator stands directly before the ordinary end record, where a reader that starts from
    // the file's end looks for it.
    appendLe(end, kZip64LocatorSignature, 4);
    appendLe(end, 0, 4);  // the ZIP64 end record's disk
    appendLe(end, zip64EndOffset, 8);
    appendLe(end, 1, 4);  // disks
  }
  // The ordinary end record is written in either case; values that do not fit it are held at the
  // place holder.
  appendLe(end, kEndSignature, 4);
  appendLe(end, 0, 2);
  appendLe(end, 0, 2);
  appendLe(end, std::min(count, kMax16), 2);
  appendLe(end, std::min(count, kMax16), 2);
  appendLe(end, clamp32(directorySize), 4);
  appendLe(end, clamp32(directoryOffset), 4);
  appendLe(end, 0, 2);  // comment
  return emit(end);
}

}  // namespace kovrel
