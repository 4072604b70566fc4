#include "rominput.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "bigendian.h"
#include "ziparchive.h"

namespace kovrel {

namespace {

// Enough to tell every layout: a copier header and one whole SMD block; and enough to tell
// what a file of another system is (an ISO 9660 volume descriptor at 0x8001, a Master System
// header at 0x7FF0).
constexpr std::size_t kLayoutHead = RomInput::kCopierHeaderSize + RomInput::kSmdBlockSize;
constexpr std::size_t kIdentifyHead = 0x8008;
constexpr std::size_t kHeadSize = std::max(kLayoutHead, kIdentifyHead);
constexpr std::size_t kHalfBlock = RomInput::kSmdBlockSize / 2;

// An SMD dump's header: byte 1 is 3 and bytes 8 and 9 are AA BB.
constexpr std::size_t kSmdTypeOffset = 1;
constexpr unsigned char kSmdType = 0x03;
constexpr std::size_t kSmdMarkOffset = 8;

constexpr unsigned char kGzipMethodDeflate = 8;
constexpr unsigned char kGzipExtra = 0x04;
constexpr unsigned char kGzipName = 0x08;
constexpr unsigned char kGzipReserved = 0xE0;
constexpr std::size_t kGzipHeaderSize = 10;

bool startsWith(const std::vector<unsigned char>& bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

bool holdsAt(const std::vector<unsigned char>& bytes, std::size_t at, std::string_view magic) {
  return bytes.size() >= at + magic.size() &&
         std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

// The archives and compressed files the layer does not unpack, by their magic bytes.
const char* otherArchive(const std::vector<unsigned char>& head) {
  using namespace std::string_view_literals;
  if (startsWith(head, "7z\xBC\xAF\x27\x1C"sv)) {
    return "a 7-Zip archive";
  }
  if (startsWith(head, "Rar!\x1A\x07"sv)) {
    return "a RAR archive";
  }
  if (startsWith(head,
                 "\xFD"
                 "7zXZ\0"sv)) {
    return "an xz file";
  }
  if (startsWith(head, "\x28\xB5\x2F\xFD"sv)) {
    return "a Zstandard file";
  }
  // "BZh", the block size, then the first block's or the end's own magic.
  if (head.size() >= 10 && startsWith(head, "BZh"sv) && head[3] >= '1' && head[3] <= '9') {
    const std::string_view next(reinterpret_cast<const char*>(head.data()) + 4, 6);
    if (next == "\x31\x41\x59\x26\x53\x59"sv || next == "\x17\x72\x45\x38\x50\x90"sv) {
      return "a bzip2 file";
    }
  }
  return nullptr;
}

// The bytes at `plain` once an SMD block is put back in order: its first half holds the
// odd addresses, its second the even ones.
unsigned char smdByte(const unsigned char* block, std::size_t plain) {
  return plain % 2 == 1 ? block[plain / 2] : block[kHalfBlock + plain / 2];
}

// Reads until `size` bytes are in, or the end; the count, or what went wrong.
ReadResult fill(Source& source, unsigned char* dst, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ReadResult got = source.read(dst + done, size - done);
    if (got.failed()) {
      return got;
    }
    if (got.size == 0) {
      break;
    }
    done += got.size;
  }
  return {done, 0};
}

}  // namespace

// `head`, then `rest`.
class RomInput::Prefixed : public Source {
 public:
  Prefixed(const std::vector<unsigned char>& head, Source& rest) : head_(head), rest_(rest) {}
  ReadResult read(unsigned char* dst, std::size_t capacity) override {
    if (at_ < head_.size()) {
      const std::size_t n = std::min(capacity, head_.size() - at_);
      std::memcpy(dst, head_.data() + at_, n);
      at_ += n;
      return {n, 0};
    }
    return rest_.read(dst, capacity);
  }
  ReadResult finish(std::uint64_t offset) override {
    return at_ < head_.size() ? ReadResult{1, 0} : rest_.finish(offset);
  }

 private:
  const std::vector<unsigned char>& head_;
  std::size_t at_ = 0;
  Source& rest_;
};

// `size` bytes of `file` from where it stands.
class RomInput::Range : public Source {
 public:
  Range(Source& file, std::uint64_t size) : file_(file), left_(size) {}
  ReadResult read(unsigned char* dst, std::size_t capacity) override {
    if (left_ == 0) {
      return {};
    }
    ReadResult got =
        file_.read(dst, static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left_)));
    if (!got.failed() && got.size == 0) {
      got.damage = Damage::size;  // the file changed beneath us: it no longer holds the member
    }
    left_ -= got.size;
    return got;
  }

 private:
  Source& file_;
  std::uint64_t left_;
};

// What a member unpacks to, counted and checked against what the archive says of it.
class RomInput::Checked : public Source {
 public:
  Checked(Source& unpacked, Codec& codec, std::optional<std::uint64_t> size,
          std::optional<std::uint32_t> crc)
      : unpacked_(unpacked), codec_(codec), size_(size), crc_(crc) {}
  ReadResult read(unsigned char* dst, std::size_t capacity) override {
    ReadResult got = unpacked_.read(dst, capacity);
    if (got.failed()) {
      return got;
    }
    count_ += got.size;
    if (crc_) {
      crcSoFar_ = codec_.crc32(crcSoFar_, dst, got.size);
    }
    const std::uint64_t limit = size_.value_or(kMaxSize);
    if (count_ > limit) {
      return {0, 0, size_ ? Damage::size : Damage::tooLarge};
    }
    if (got.size == 0) {
      if (size_ && count_ != *size_) {
        return {0, 0, Damage::size};
      }
      if (crc_ && crcSoFar_ != *crc_) {
        return {0, 0, Damage::checksum};
      }
    }
    return got;
  }
  std::uint64_t count() const { return count_; }

 private:
  Source& unpacked_;
  Codec& codec_;
  std::optional<std::uint64_t> size_;
  std::optional<std::uint32_t> crc_;
  std::uint64_t count_ = 0;
  std::uint32_t crcSoFar_ = 0;
};

RomInput::RomInput(Source& file, Codec& codec, Role role)
    : file_(file), codec_(codec), role_(role) {}
RomInput::~RomInput() = default;

void RomInput::addPatch(Source& file, std::string name) {
  patches_.push_back({&file, std::move(name)});
}

bool RomInput::isPatch(Source& file, Codec& codec) {
  RomInput probe(file, codec);
  probe.probing_ = true;
  return probe.open().kind == Refusal::Kind::isPatch;
}

bool RomInput::hasSystemField(const unsigned char* at) {
  const unsigned char* end = at + kSystemSize;
  static constexpr std::array<unsigned char, 4> kSega = {'S', 'E', 'G', 'A'};
  return std::search(at, end, kSega.begin(), kSega.end()) != end;
}

RomInput::Refusal RomInput::Refusal::from(const ReadResult& failed) {
  Refusal refusal;
  refusal.kind = failed.damage != Damage::none ? Kind::damaged : Kind::readError;
  refusal.damage = failed.damage;
  refusal.error = failed.error;
  return refusal;
}

RomInput::Refusal RomInput::Refusal::readFailure(int error) {
  return from({0, error});
}

RomInput::Refusal RomInput::open() {
  Refusal refusal;
  fileHead_.resize(kHeadSize);
  const ReadResult head = fill(file_, fileHead_.data(), kHeadSize);
  if (head.failed()) {
    return Refusal::from(head);
  }
  const std::size_t got = head.size;
  fileHead_.resize(got);
  fileStream_ = std::make_unique<Prefixed>(fileHead_, file_);

  // The magic bytes come first: no Mega Drive ROM starts with them (they would be its stack
  // pointer), while an archive that stores its data may well show "SEGA" at 0x100.
  if (startsWith(fileHead_, "PK\x03\x04") || startsWith(fileHead_, "PK\x05\x06")) {
    refusal = openZip();
  } else if (got >= kGzipHeaderSize && fileHead_[0] == 0x1F && fileHead_[1] == 0x8B) {
    refusal = openGzip();
  } else if (const char* other = otherArchive(fileHead_)) {
    refusal.kind = Refusal::Kind::otherArchive;
    refusal.detail = other;
  } else {
    unpacked_ = fileStream_.get();
    unpackedSize_ = file_.size();
  }
  if (!refusal.none()) {
    return refusal;
  }
  // A file that can be read twice is checked whole before anything is written, so that a
  // damaged archive is refused here, whichever front end reads it (the page holds its files
  // whole). Through a pipe the checks come as the ROM is written.
  if (container_ != Container::none && file_.size() && !probing_) {
    refusal = verify();
    if (!refusal.none()) {
      return refusal;
    }
  }
  refusal = readHead();
  if (refusal.none() && role_ == Role::rom) {
    refusal = identify();
  }
  if (refusal.none() && !patches_.empty()) {
    refusal = applyPatches();
  }
  return refusal;
}

int RomInput::startUnpacking(bool again) {
  checked_.reset();
  unpacker_.reset();
  range_.reset();
  if (container_ == Container::zip) {
    if (const int error = file_.seekTo(packedOffset_); error != 0) {
      return error;
    }
    range_ = std::make_unique<Range>(file_, packedSize_);
    Source* packed = range_.get();
    if (deflated_) {
      unpacker_ = codec_.unpack(Codec::Format::deflate, *range_);
      packed = unpacker_.get();
    }
    checked_ = std::make_unique<Checked>(*packed, codec_, unpackedSize_, crc_);
  } else {
    if (again) {
      if (const int error = file_.seekTo(fileHead_.size()); error != 0) {
        return error;
      }
      fileStream_ = std::make_unique<Prefixed>(fileHead_, file_);
    }
    unpacker_ = codec_.unpack(Codec::Format::gzip, *fileStream_);
    checked_ = std::make_unique<Checked>(*unpacker_, codec_, std::nullopt, std::nullopt);
  }
  unpacked_ = checked_.get();
  return 0;
}

RomInput::Refusal RomInput::verify() {
  Refusal refusal;
  std::vector<unsigned char> scratch(kBlockSize);
  for (;;) {
    const ReadResult r = unpacked_->read(scratch.data(), scratch.size());
    if (r.failed()) {
      return Refusal::from(r);
    }
    if (r.size == 0) {
      break;
    }
  }
  if (const int error = startUnpacking(true); error != 0) {
    return Refusal::readFailure(error);
  }
  return refusal;
}

RomInput::Refusal RomInput::openZip() {
  Refusal refusal;
  container_ = Container::zip;
  const std::optional<std::uint64_t> size = file_.size();
  if (!size) {
    // A pipe cannot seek; a file whose size could not be had is a file that failed.
    const int error = file_.seekTo(fileHead_.size());
    refusal.kind = error == ESPIPE ? Refusal::Kind::zipThroughPipe : Refusal::Kind::readError;
    refusal.error = error != 0 ? error : EIO;
    return refusal;
  }
  if (*size > kMaxSize) {
    refusal.kind = Refusal::Kind::tooLarge;
    return refusal;
  }
  ZipArchive archive(file_, *size);
  ZipArchive::Member rom;
  std::uint64_t offset = 0;
  ZipArchive::Problem problem = archive.findRom(rom, refusal.names);
  if (problem == ZipArchive::Problem::none) {
    memberName_ = rom.name;
    refusal.detail = rom.name;
    if ((rom.flags & ZipArchive::kEncrypted) != 0) {
      refusal.kind = Refusal::Kind::encrypted;
      return refusal;
    }
    if (rom.method != ZipArchive::kStored && rom.method != ZipArchive::kDeflated) {
      refusal.kind = Refusal::Kind::method;
      refusal.method = ZipArchive::methodName(rom.method);
      return refusal;
    }
    if (rom.size > kMaxSize) {
      refusal.kind = Refusal::Kind::tooLarge;
      return refusal;
    }
    problem = archive.dataOffset(rom, offset);
    if (problem == ZipArchive::Problem::none && rom.method == ZipArchive::kStored &&
        rom.packedSize != rom.size) {
      problem = ZipArchive::Problem::damaged;
    }
  }
  switch (problem) {
    case ZipArchive::Problem::none:
      break;
    case ZipArchive::Problem::readError:
      return Refusal::readFailure(archive.error());
    case ZipArchive::Problem::damaged:
      refusal.kind = Refusal::Kind::damaged;
      return refusal;
    case ZipArchive::Problem::noRom:
      refusal.kind = Refusal::Kind::noRom;
      return refusal;
    case ZipArchive::Problem::severalRoms:
      refusal.kind = Refusal::Kind::severalRoms;
      return refusal;
    case ZipArchive::Problem::tooManyMembers:
      refusal.kind = Refusal::Kind::tooManyMembers;
      return refusal;
  }
  packedOffset_ = offset;
  packedSize_ = rom.packedSize;
  deflated_ = rom.method == ZipArchive::kDeflated;
  crc_ = rom.crc;
  unpackedSize_ = rom.size;
  if (const int error = startUnpacking(false); error != 0) {
    return Refusal::readFailure(error);
  }
  return refusal;
}

RomInput::Refusal RomInput::openGzip() {
  Refusal refusal;
  container_ = Container::gzip;
  const unsigned char flags = fileHead_[3];
  if (fileHead_[2] != kGzipMethodDeflate || (flags & kGzipReserved) != 0) {
    refusal.kind = Refusal::Kind::damaged;
    return refusal;
  }
  if (const std::optional<std::uint64_t> size = file_.size(); size && *size > kMaxSize) {
    refusal.kind = Refusal::Kind::tooLarge;
    return refusal;
  }
  // The original name, where the header keeps one and it lies within the bytes at hand.
  std::size_t at = kGzipHeaderSize;
  if ((flags & kGzipExtra) != 0 && at + 2 <= fileHead_.size()) {
    at += 2 + static_cast<std::size_t>(readLe(&fileHead_[at], 2));
  }
  if ((flags & kGzipName) != 0 && at < fileHead_.size()) {
    const auto* name = reinterpret_cast<const char*>(&fileHead_[at]);
    const auto* end = static_cast<const char*>(std::memchr(name, 0, fileHead_.size() - at));
    if (end != nullptr) {
      memberName_.assign(name, end);
    }
  }
  startUnpacking(false);
  return {};
}

RomInput::Refusal RomInput::readHead() {
  Refusal refusal;
  head_.resize(kHeadSize);
  const ReadResult head = fill(*unpacked_, head_.data(), kHeadSize);
  if (head.failed()) {
    return Refusal::from(head);
  }
  headIsAll_ = head.size < kHeadSize;
  head_.resize(head.size);
  if (role_ == Role::rom) {
    chooseLayout(unpackedSize_, refusal);
  } else {
    patchFormat_ = patchFormatOf(head_.data(), head_.size());
  }
  // A plain ROM in a regular file is read again from its start, so that its bytes go from the
  // file into the image in whole blocks, as if nothing had looked at them: that split into a
  // head and the rest costs the kernel more than the reads themselves.
  if (container_ == Container::none && layout_ == Layout::plain && unpackedSize_ &&
      file_.seekTo(0) == 0) {
    head_.clear();
    headIsAll_ = false;
  }
  stream_ = std::make_unique<Prefixed>(head_, *unpacked_);
  if (layout_ == Layout::smd || layout_ == Layout::byteSwapped) {
    block_.reserve(kSmdBlockSize);
  }
  return refusal;
}

void RomInput::chooseLayout(std::optional<std::uint64_t> unpackedSize, Refusal& refusal) {
  const std::size_t size = head_.size();
  const unsigned char* head = head_.data();
  if (size >= kSystemOffset + kSystemSize && hasSystemField(head + kSystemOffset)) {
    realHeader_ = true;
    return;  // plain
  }
  std::array<unsigned char, kSystemSize> field{};
  if (size >= kLayoutHead && head[kSmdTypeOffset] == kSmdType && head[kSmdMarkOffset] == 0xAA &&
      head[kSmdMarkOffset + 1] == 0xBB) {
    for (std::size_t i = 0; i < kSystemSize; ++i) {
      field[i] = smdByte(head + kCopierHeaderSize, kSystemOffset + i);
    }
    if (hasSystemField(field.data())) {
      layout_ = Layout::smd;
      realHeader_ = true;
      // Whole blocks or none: a dump cut inside one is known before anything is written.
      if (unpackedSize && (*unpackedSize - kCopierHeaderSize) % kSmdBlockSize != 0) {
        refusal.kind = Refusal::Kind::damaged;
        refusal.damage = Damage::cutBlock;
      }
      head_.erase(head_.begin(), head_.begin() + kCopierHeaderSize);
      return;
    }
  }
  if (size >= kCopierHeaderSize + kSystemOffset + kSystemSize &&
      hasSystemField(head + kCopierHeaderSize + kSystemOffset)) {
    layout_ = Layout::copierHeader;
    realHeader_ = true;
    head_.erase(head_.begin(), head_.begin() + kCopierHeaderSize);
    return;
  }
  if (size >= kSystemOffset + kSystemSize) {
    for (std::size_t i = 0; i < kSystemSize; ++i) {
      field[i] = head[kSystemOffset + (i ^ 1)];
    }
    if (hasSystemField(field.data())) {
      layout_ = Layout::byteSwapped;
      realHeader_ = true;
    }
  }
}

std::optional<std::uint64_t> RomInput::plainSize() const {
  if (isPatched_) {
    return patched_.size();
  }
  if (headIsAll_) {
    return head_.size();  // every layout keeps the size, once a header is gone
  }
  if (ended_) {
    return served_;
  }
  if (!unpackedSize_) {
    return std::nullopt;
  }
  const bool headerGone = layout_ == Layout::smd || layout_ == Layout::copierHeader;
  return *unpackedSize_ - (headerGone ? kCopierHeaderSize : 0);
}

ReadResult RomInput::readBlock() {
  block_.resize(kSmdBlockSize);
  blockAt_ = 0;
  const ReadResult got = fill(*stream_, block_.data(), kSmdBlockSize);
  block_.resize(got.failed() ? 0 : got.size);
  if (got.failed() || got.size == 0) {
    return got;
  }
  if (layout_ == Layout::smd) {
    if (got.size != kSmdBlockSize) {
      block_.clear();
      return {0, 0, Damage::cutBlock};
    }
    std::array<unsigned char, kSmdBlockSize> plain{};
    for (std::size_t i = 0; i < kHalfBlock; ++i) {
      plain[2 * i] = block_[kHalfBlock + i];
      plain[2 * i + 1] = block_[i];
    }
    std::copy(plain.begin(), plain.end(), block_.begin());
  } else {
    for (std::size_t i = 0; i + 1 < block_.size(); i += 2) {
      std::swap(block_[i], block_[i + 1]);
    }
  }
  return got;
}

ReadResult RomInput::read(unsigned char* dst, std::size_t capacity) {
  const std::uint64_t at = served_;
  ReadResult got;
  if (isPatched_) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(
        capacity, patched_.size() - std::min<std::uint64_t>(at, patched_.size())));
    std::memcpy(dst, patched_.data() + at, n);
    served_ += n;
    ended_ = ended_ || (n == 0 && capacity > 0);
    got = {n, 0};
  } else {
    got = readPlain(dst, capacity);
  }
  if (realHeader_ && !got.failed()) {
    sum(dst, got.size, at);
  }
  return got;
}

ReadResult RomInput::readPlain(unsigned char* dst, std::size_t capacity) {
  ReadResult got;
  if (layout_ == Layout::smd || layout_ == Layout::byteSwapped) {
    if (blockAt_ == block_.size()) {
      got = readBlock();
      if (got.failed() || got.size == 0) {
        ended_ = !got.failed();
        return got;
      }
    }
    const std::size_t n = std::min(capacity, block_.size() - blockAt_);
    std::memcpy(dst, block_.data() + blockAt_, n);
    blockAt_ += n;
    got = {n, 0};
  } else {
    got = stream_->read(dst, capacity);
    if (got.failed()) {
      return got;
    }
    ended_ = ended_ || (got.size == 0 && capacity > 0);
  }
  served_ += got.size;
  // What the archive's checks do not bound, this does: no endless converted stream.
  if ((container_ != Container::none || layout_ != Layout::plain) && served_ > kMaxSize) {
    return {0, 0, Damage::tooLarge};
  }
  return got;
}

ReadResult RomInput::finish(std::uint64_t offset) {
  if (isPatched_) {
    return {patched_.size() > offset ? std::size_t{1} : std::size_t{0}, 0};
  }
  if (container_ == Container::none) {
    if (layout_ == Layout::plain) {
      return stream_->finish(offset);
    }
    if (const std::optional<std::uint64_t> size = plainSize()) {
      return {*size > offset ? std::size_t{1} : std::size_t{0}, 0};
    }
  }
  // Read to the end, through every check, and tell whether there was more.
  std::array<unsigned char, 4096> scratch{};
  const std::uint64_t before = served_;
  for (;;) {
    const ReadResult got = read(scratch.data(), scratch.size());
    if (got.failed()) {
      return got;
    }
    if (got.size == 0) {
      return {served_ > before ? std::size_t{1} : std::size_t{0}, 0};
    }
  }
}

void RomInput::sum(const unsigned char* data, std::size_t size, std::uint64_t at) {
  std::size_t i = 0;
  for (; i < size && at + i < kSummedFrom; ++i) {
    if (at + i == kChecksumOffset) {
      givenSum_ = static_cast<std::uint16_t>(data[i] << 8 | (givenSum_ & 0xFF));
    } else if (at + i == kChecksumOffset + 1) {
      givenSum_ = static_cast<std::uint16_t>((givenSum_ & 0xFF00) | data[i]);
    }
  }
  if (i < size && (at + i) % 2 == 1) {
    oddSum_ += data[i++];
  }
  std::uint64_t even = 0;
  std::uint64_t odd = 0;
  for (; i + 1 < size; i += 2) {
    even += data[i];
    odd += data[i + 1];
  }
  if (i < size) {
    even += data[i];
  }
  evenSum_ += even;
  oddSum_ += odd;
}

std::optional<RomInput::HeaderChecksum> RomInput::headerChecksum() const {
  const std::optional<std::uint64_t> size = plainSize();
  if (!realHeader_ || !size || served_ != *size || *size <= kSummedFrom) {
    return std::nullopt;
  }
  return HeaderChecksum{givenSum_, static_cast<std::uint16_t>((evenSum_ << 8) + oddSum_)};
}

namespace {

// What a file without a Mega Drive header is, where its own header says so: only what a
// Mega Drive emulator can not run.
const char* otherSystem(const std::vector<unsigned char>& head) {
  using namespace std::string_view_literals;
  // The first bytes of the logo every Game Boy and Game Boy Advance cartridge must carry.
  constexpr std::string_view kGameBoyLogo = "\xCE\xED\x66\x66\xCC\x0D\x00\x0B"sv;
  constexpr std::string_view kAdvanceLogo = "\x24\xFF\xAE\x51\x69\x9A\xA2\x21"sv;
  constexpr std::size_t kGameBoyLogoAt = 0x104;
  constexpr std::size_t kColourFlag = 0x143;      // 0x80: works on both, 0xC0: Color only
  constexpr std::size_t kRawSectorHeader = 0x10;  // a 2352-byte sector's sync and address
  if (startsWith(head, "NES\x1A"sv)) {
    return "a NES ROM";
  }
  // The first word of a Nintendo 64 ROM, as it lies in each of the three byte orders dumps use.
  if (startsWith(head, "\x80\x37\x12\x40"sv) || startsWith(head, "\x37\x80\x40\x12"sv) ||
      startsWith(head, "\x40\x12\x37\x80"sv)) {
    return "a Nintendo 64 ROM";
  }
  if (holdsAt(head, kGameBoyLogoAt, kGameBoyLogo)) {
    return (head[kColourFlag] & 0x80) != 0 ? "a Game Boy Color ROM" : "a Game Boy ROM";
  }
  if (holdsAt(head, 4, kAdvanceLogo)) {
    return "a Game Boy Advance ROM";
  }
  if (startsWith(head, "SEGADISCSYSTEM"sv) || holdsAt(head, kRawSectorHeader, "SEGADISCSYSTEM"sv)) {
    return "a Mega-CD / Sega CD disc image";
  }
  if (holdsAt(head, 0x8001, "CD001"sv)) {
    return "a CD or DVD image (ISO 9660)";
  }
  if (startsWith(head, "MComprHD"sv)) {
    return "a CHD disc image";
  }
  // A cue sheet is short text that names the image's file and its tracks.
  const std::string_view text(reinterpret_cast<const char*>(head.data()),
                              std::min<std::size_t>(head.size(), 4096));
  if (text.find('\0') == std::string_view::npos && text.find("FILE ") != std::string_view::npos &&
      text.find("TRACK ") != std::string_view::npos) {
    return "a cue sheet of a CD image";
  }
  return nullptr;
}

// A Master System or Game Gear header, at the last 16 bytes of the first 8, 16 or 32 KiB;
// the high nibble of its last byte is the region, which tells the two apart.
const char* segaEightBit(const std::vector<unsigned char>& head) {
  for (const std::size_t at : {std::size_t{0x7FF0}, std::size_t{0x3FF0}, std::size_t{0x1FF0}}) {
    if (holdsAt(head, at, "TMR SEGA")) {
      const unsigned region = head[at + 15] >> 4;
      return region >= 5 && region <= 7 ? "a Game Gear ROM" : "a Master System ROM";
    }
  }
  return nullptr;
}

}  // namespace

RomInput::Refusal RomInput::identify() {
  Refusal refusal;
  // A plain regular file's head was let go, to be read again from its start.
  const std::vector<unsigned char>& head =
      head_.empty() && container_ == Container::none ? fileHead_ : head_;
  if (realHeader_) {
    if (layout_ == Layout::plain && holdsAt(head, kSystemOffset, "SEGA 32X")) {
      otherKind_ = "a 32X ROM";
    }
    return refusal;
  }
  if (layout_ != Layout::plain) {
    return refusal;
  }
  if (const PatchFormat format = patchFormatOf(head.data(), head.size());
      format != PatchFormat::none) {
    refusal.kind = Refusal::Kind::isPatch;
    refusal.method = patchFormatName(format);
  } else if (const char* what = otherSystem(head)) {
    refusal.kind = Refusal::Kind::otherSystem;
    refusal.detail = what;
  } else if (const char* kind = segaEightBit(head)) {
    otherKind_ = kind;
  }
  return refusal;
}

RomInput::Refusal RomInput::applyPatches() {
  Bytes base;
  if (const std::optional<std::uint64_t> size = plainSize(); size && *size <= kMaxSize) {
    base.reserve(static_cast<std::size_t>(*size));
  }
  std::vector<unsigned char> block(kBlockSize);
  for (;;) {
    const ReadResult got = readPlain(block.data(), block.size());
    if (got.failed()) {
      return Refusal::from(got);
    }
    if (got.size == 0) {
      break;
    }
    if (base.size() + got.size > kMaxSize) {
      return Refusal::from({0, 0, Damage::tooLarge});
    }
    base.insert(base.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got.size));
  }
  block = {};
  unpatchedSize_ = base.size();
  using Problem = PatchOutcome::Problem;
  for (std::size_t i = 0; i < patches_.size(); ++i) {
    RomInput input(*patches_[i].file, codec_, Role::patch);
    Refusal refusal = input.open();
    refusal.patch = static_cast<int>(i);
    refusal.container = input.container();
    if (!refusal.none()) {
      return refusal;
    }
    const PatchFormat format = input.patchFormat();
    if (!isApplied(format)) {
      refusal.kind =
          format == PatchFormat::none ? Refusal::Kind::notPatch : Refusal::Kind::otherPatch;
      refusal.method = patchFormatName(format);
      return refusal;
    }
    Bytes target;
    const PatchOutcome outcome = applyPatch(format, input, codec_, base, target);
    switch (outcome.problem) {
      case Problem::none:
        break;
      case Problem::readError: {
        Refusal failed = Refusal::from(outcome.read);
        failed.patch = refusal.patch;
        failed.container = refusal.container;
        return failed;
      }
      case Problem::wrongBase:
        refusal.kind = Refusal::Kind::wrongBase;
        refusal.expected = outcome.expectedSource.value_or(0);
        refusal.actual = outcome.sourceCrc;
        return refusal;
      default:
        refusal.kind = Refusal::Kind::patchDamaged;
        refusal.problem = outcome.problem;
        return refusal;
    }
    applied_.push_back({patches_[i].name, input.memberName(), format,
                        outcome.expectedSource.has_value(), outcome.sourceCrc, outcome.targetCrc});
    base.swap(target);
  }
  // From here the layer hands out the patched ROM, and looks at it as it would at any ROM.
  patched_.swap(base);
  isPatched_ = true;
  served_ = 0;
  ended_ = false;
  realHeader_ = patched_.size() >= kSystemOffset + kSystemSize &&
                hasSystemField(patched_.data() + kSystemOffset);
  return {};
}

}  // namespace kovrel
