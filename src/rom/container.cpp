#include "rom/container.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "rom/archive/ziparchive.h"
#include "rom/bigendian.h"

namespace kovrel {

namespace {

constexpr unsigned char kGzipMethodDeflate = 8;
constexpr unsigned char kGzipExtra = 0x04;
constexpr unsigned char kGzipName = 0x08;
constexpr unsigned char kGzipReserved = 0xE0;
constexpr std::size_t kGzipHeaderSize = 10;

bool startsWith(const std::vector<unsigned char>& bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// The refusal for what an archive's reader found, of the problems ZIP's and 7-Zip's share;
// none for the rest, which each caller says.
template <typename Problem>
RomRefusal::Kind refusalOf(Problem problem) {
  switch (problem) {
    case Problem::damaged:
      return RomRefusal::Kind::damaged;
    case Problem::noRom:
      return RomRefusal::Kind::noRom;
    case Problem::severalRoms:
      return RomRefusal::Kind::severalRoms;
    case Problem::tooManyMembers:
      return RomRefusal::Kind::tooManyMembers;
    default:
      return RomRefusal::Kind::none;
  }
}

// The 13 bytes that open a .lzma file: lc/lp/pb in one byte (at most 224), a dictionary size,
// then the unpacked size, all ones where it is not known.
bool lzmaAloneHead(const std::vector<unsigned char>& head) {
  constexpr std::size_t kHeader = 13;
  constexpr unsigned kMaxProperties = 9 * 5 * 5;
  return head.size() >= kHeader && head[0] < kMaxProperties;
}

}  // namespace

NamedAs namedAs(std::string_view name) {
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) {
    return NamedAs::nothing;
  }
  std::string extension;
  for (const char c : name.substr(dot + 1)) {
    extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  static constexpr std::pair<const char*, NamedAs> kExtensions[] = {
      {"zip", NamedAs::zip},   {"7z", NamedAs::sevenZip}, {"gz", NamedAs::gzip},
      {"rar", NamedAs::rar},   {"xz", NamedAs::xz},       {"bz2", NamedAs::bzip2},
      {"zst", NamedAs::zstd},  {"lz4", NamedAs::lz4},     {"tar", NamedAs::tar},
      {"tgz", NamedAs::gzip},  {"txz", NamedAs::xz},      {"tbz2", NamedAs::bzip2},
      {"tbz", NamedAs::bzip2}, {"bz", NamedAs::bzip2},    {"zstd", NamedAs::zstd},
      {"lz", NamedAs::lzip},   {"z", NamedAs::compress},  {"lzma", NamedAs::lzma}};
  for (const auto& [text, named] : kExtensions) {
    if (extension == text) {
      return named;
    }
  }
  return NamedAs::nothing;
}

Packing packingOf(const std::vector<unsigned char>& head) {
  using namespace std::string_view_literals;
  // The formats told by how they begin; those the layer unpacks name their container.
  struct Magic {
    std::string_view bytes;
    NamedAs named;
    Container unpacked;
  };
  static constexpr Magic kMagics[] = {
      {"PK\x03\x04"sv, NamedAs::zip, Container::zip},
      {"PK\x05\x06"sv, NamedAs::zip, Container::zip},
      {"7z\xBC\xAF\x27\x1C"sv, NamedAs::sevenZip, Container::sevenZip},
      {"\x1F\x8B"sv, NamedAs::gzip, Container::gzip},
      {"Rar!\x1A\x07"sv, NamedAs::rar, Container::none},
      {"\xFD"
       "7zXZ\0"sv,
       NamedAs::xz, Container::none},
      {"\x28\xB5\x2F\xFD"sv, NamedAs::zstd, Container::none},
      {"\x04\x22\x4D\x18"sv, NamedAs::lz4, Container::none},
      {"LZIP"sv, NamedAs::lzip, Container::none},
      {"\x1F\x9D"sv, NamedAs::compress, Container::none},
  };
  for (const Magic& magic : kMagics) {
    if (startsWith(head, magic.bytes)) {
      return {magic.unpacked, namedAsText(magic.named)};
    }
  }
  // A POSIX or GNU tar archive: "ustar" in its first header, after the name, modes and sizes.
  constexpr std::size_t kTarMagicAt = 257;
  if (head.size() >= kTarMagicAt + 6 &&
      std::string_view(reinterpret_cast<const char*>(head.data()) + kTarMagicAt, 5) == "ustar"sv &&
      (head[kTarMagicAt + 5] == 0 || head[kTarMagicAt + 5] == ' ')) {
    return {Container::none, namedAsText(NamedAs::tar)};
  }
  // "BZh", the block size, then the first block's or the end's own magic.
  if (head.size() >= 10 && startsWith(head, "BZh"sv) && head[3] >= '1' && head[3] <= '9') {
    const std::string_view next(reinterpret_cast<const char*>(head.data()) + 4, 6);
    if (next == "\x31\x41\x59\x26\x53\x59"sv || next == "\x17\x72\x45\x38\x50\x90"sv) {
      return {Container::none, namedAsText(NamedAs::bzip2)};
    }
  }
  return {};
}

const char* namedAsText(NamedAs named) {
  switch (named) {
    case NamedAs::zip:
      return "a ZIP archive";
    case NamedAs::sevenZip:
      return "a 7-Zip archive";
    case NamedAs::gzip:
      return "a gzip file";
    case NamedAs::rar:
      return "a RAR archive";
    case NamedAs::xz:
      return "an xz file";
    case NamedAs::bzip2:
      return "a bzip2 file";
    case NamedAs::zstd:
      return "a Zstandard file";
    case NamedAs::lz4:
      return "an LZ4 file";
    case NamedAs::tar:
      return "a tar archive";
    case NamedAs::lzip:
      return "an lzip file";
    case NamedAs::compress:
      return "a compress (.Z) file";
    case NamedAs::lzma:
      return "an LZMA file";
    case NamedAs::nothing:
      break;
  }
  return "";
}

ReadResult PrefixedSource::read(unsigned char* dst, std::size_t capacity) {
  if (at_ < head_.size()) {
    const std::size_t n = std::min(capacity, head_.size() - at_);
    std::memcpy(dst, head_.data() + at_, n);
    at_ += n;
    return {n, 0};
  }
  return rest_.read(dst, capacity);
}

ReadResult PrefixedSource::finish(std::uint64_t offset) {
  return at_ < head_.size() ? ReadResult{1, 0} : rest_.finish(offset);
}

// What a member unpacks to, counted and checked against what the archive says of it.
class ContainerInput::Checked : public Source {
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
    const std::uint64_t limit = size_.value_or(kMaxRomSize);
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

// A 7-Zip member: its bytes in its solid block, decoded from the block's start and let go up
// to the member; or, read again, straight from what the decoder still holds.
class SolidMember : public Source {
 public:
  // `last`: the member ends the block, whose own end is then checked too.
  SolidMember(Source& block, std::uint64_t offset, std::uint64_t size, bool last)
      : block_(&block), skip_(offset), left_(size), last_(last) {}
  SolidMember(const unsigned char* held, std::uint64_t size) : held_(held), left_(size) {}
  ReadResult read(unsigned char* dst, std::size_t capacity) override {
    if (held_ != nullptr) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left_));
      std::memcpy(dst, held_, n);
      held_ += n;
      left_ -= n;
      return {n, 0};
    }
    while (skip_ > 0) {
      const ReadResult got =
          block_->read(dst, static_cast<std::size_t>(std::min<std::uint64_t>(capacity, skip_)));
      if (got.failed() || got.size == 0) {
        return got.failed() ? got : ReadResult{0, 0, Damage::size};
      }
      skip_ -= got.size;
    }
    if (capacity == 0) {
      return {};
    }
    if (left_ == 0) {
      if (!last_) {
        return {};
      }
      last_ = false;
      const ReadResult after = block_->read(dst, 1);
      return after.failed() || after.size == 0 ? after : ReadResult{0, 0, Damage::size};
    }
    ReadResult got =
        block_->read(dst, static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left_)));
    if (!got.failed() && got.size == 0) {
      got.damage = Damage::size;
    }
    left_ -= got.size;
    return got;
  }

 private:
  Source* block_ = nullptr;
  const unsigned char* held_ = nullptr;
  std::uint64_t skip_ = 0;
  std::uint64_t left_;
  bool last_ = false;
};

ContainerInput::ContainerInput(Source& file, Codec& codec) : file_(file), codec_(codec) {}
ContainerInput::~ContainerInput() = default;

RomRefusal ContainerInput::open(std::size_t headSize, bool check, NamedAs named) {
  RomRefusal refusal;
  fileHead_.resize(headSize);
  const ReadResult head = readFully(file_, fileHead_.data(), headSize);
  if (head.failed()) {
    return RomRefusal::from(head);
  }
  const std::size_t got = head.size;
  fileHead_.resize(got);
  fileStream_ = std::make_unique<PrefixedSource>(fileHead_, file_);

  // The magic bytes come first: no Mega Drive ROM starts with them (they would be its stack
  // pointer), while an archive that stores its data may well show "SEGA" at 0x100.
  const Packing packing = packingOf(fileHead_);
  if (packing.unpacked == Container::zip) {
    refusal = openZip();
  } else if (packing.unpacked == Container::sevenZip) {
    refusal = openSevenZip();
  } else if (packing.unpacked == Container::gzip) {
    refusal = openGzip();
  } else if (packing.what != nullptr) {
    refusal.kind = RomRefusal::Kind::otherArchive;
    refusal.detail = packing.what;
  } else if (named == NamedAs::lzma && lzmaAloneHead(fileHead_)) {
    // The old .lzma format has no magic number, only its properties: taken by its name.
    refusal.kind = RomRefusal::Kind::otherArchive;
    refusal.detail = namedAsText(named);
  } else if (named != NamedAs::nothing) {
    // What the name promised is not there: an archive damaged at its start, not a ROM. An
    // intact archive of another kind was read above as what it is, since its own checks hold.
    refusal.kind = RomRefusal::Kind::misnamed;
    refusal.detail = namedAsText(named);
  } else {
    content_ = fileStream_.get();
    contentSize_ = file_.size();
  }
  // A file that can be read twice is checked whole before anything is written, so that a
  // damaged archive is refused here, whichever front end reads it (the page holds its files
  // whole). Through a pipe the checks come as the ROM is written.
  if (refusal.none() && kind_ != Container::none && check && file_.size()) {
    refusal = verify();
  }
  return refusal;
}

int ContainerInput::restart() {
  if (kind_ != Container::none) {
    return ESPIPE;
  }
  if (const int error = file_.seekTo(0); error != 0) {
    return error;
  }
  content_ = &file_;
  return 0;
}

int ContainerInput::startUnpacking(bool again) {
  checked_.reset();
  unpacker_.reset();
  range_.reset();
  if (kind_ == Container::sevenZip) {
    // A block the decoder still holds whole is not decoded again; its CRC-32 has been checked.
    std::uint64_t held = 0;
    const unsigned char* history = folder_ ? folder_->history(held) : nullptr;
    std::optional<std::uint32_t> crc = crc_;
    if (again && history != nullptr && memberOffset_ + *contentSize_ <= held) {
      member_ = std::make_unique<SolidMember>(history + memberOffset_, *contentSize_);
      crc.reset();
    } else {
      member_.reset();
      folder_ = sevenZip_->open(sevenZip_->folder(folderIndex_));
      if (!folder_) {
        return sevenZip_->error();
      }
      const bool last =
          memberOffset_ + *contentSize_ == sevenZip_->folder(folderIndex_).unpackedSize;
      member_ = std::make_unique<SolidMember>(*folder_, memberOffset_, *contentSize_, last);
    }
    checked_ = std::make_unique<Checked>(*member_, codec_, contentSize_, crc);
  } else if (kind_ == Container::zip) {
    if (const int error = file_.seekTo(packedOffset_); error != 0) {
      return error;
    }
    range_ = std::make_unique<Slice>(file_, packedSize_);
    Source* packed = range_.get();
    if (deflated_) {
      unpacker_ = codec_.unpack(Codec::Format::deflate, *range_);
      packed = unpacker_.get();
    }
    checked_ = std::make_unique<Checked>(*packed, codec_, contentSize_, crc_);
  } else {
    if (again) {
      if (const int error = file_.seekTo(fileHead_.size()); error != 0) {
        return error;
      }
      fileStream_ = std::make_unique<PrefixedSource>(fileHead_, file_);
    }
    unpacker_ = codec_.unpack(Codec::Format::gzip, *fileStream_);
    checked_ = std::make_unique<Checked>(*unpacker_, codec_, std::nullopt, std::nullopt);
  }
  content_ = checked_.get();
  return 0;
}

RomRefusal ContainerInput::verify() {
  RomRefusal refusal;
  std::vector<unsigned char> scratch(kBlockSize);
  for (;;) {
    const ReadResult r = content_->read(scratch.data(), scratch.size());
    if (r.failed()) {
      return RomRefusal::from(r);
    }
    if (r.size == 0) {
      break;
    }
  }
  if (const int error = startUnpacking(true); error != 0) {
    return RomRefusal::readFailure(error);
  }
  return refusal;
}

RomRefusal ContainerInput::archiveSize(std::uint64_t& size) {
  RomRefusal refusal;
  const std::optional<std::uint64_t> known = file_.size();
  if (!known) {
    // A pipe cannot seek; a file whose size could not be had is a file that failed.
    const int error = file_.seekTo(fileHead_.size());
    refusal.kind = error == ESPIPE ? RomRefusal::Kind::zipThroughPipe : RomRefusal::Kind::readError;
    refusal.error = error != 0 ? error : EIO;
    return refusal;
  }
  if (*known > kMaxRomSize) {
    refusal.kind = RomRefusal::Kind::tooLarge;
  }
  size = *known;
  return refusal;
}

RomRefusal ContainerInput::openZip() {
  kind_ = Container::zip;
  std::uint64_t size = 0;
  RomRefusal refusal = archiveSize(size);
  if (!refusal.none()) {
    return refusal;
  }
  ZipArchive archive(file_, size);
  ZipArchive::Member rom;
  std::uint64_t offset = 0;
  ZipArchive::Problem problem = archive.findRom(rom, refusal.names);
  if (problem == ZipArchive::Problem::none) {
    memberName_ = rom.name;
    refusal.detail = rom.name;
    if ((rom.flags & ZipArchive::kEncrypted) != 0) {
      refusal.kind = RomRefusal::Kind::encrypted;
      return refusal;
    }
    if (rom.method != ZipArchive::kStored && rom.method != ZipArchive::kDeflated) {
      refusal.kind = RomRefusal::Kind::method;
      refusal.method = ZipArchive::methodName(rom.method);
      return refusal;
    }
    if (rom.size > kMaxRomSize) {
      refusal.kind = RomRefusal::Kind::tooLarge;
      return refusal;
    }
    problem = archive.dataOffset(rom, offset);
    if (problem == ZipArchive::Problem::none && rom.method == ZipArchive::kStored &&
        rom.packedSize != rom.size) {
      problem = ZipArchive::Problem::damaged;
    }
  }
  if (problem == ZipArchive::Problem::readError) {
    return RomRefusal::readFailure(archive.error());
  }
  refusal.kind = refusalOf(problem);
  if (!refusal.none()) {
    return refusal;
  }
  packedOffset_ = offset;
  packedSize_ = rom.packedSize;
  deflated_ = rom.method == ZipArchive::kDeflated;
  crc_ = rom.crc;
  contentSize_ = rom.size;
  if (const int error = startUnpacking(false); error != 0) {
    return RomRefusal::readFailure(error);
  }
  return refusal;
}

RomRefusal ContainerInput::openSevenZip() {
  kind_ = Container::sevenZip;
  std::uint64_t size = 0;
  RomRefusal refusal = archiveSize(size);
  if (!refusal.none()) {
    return refusal;
  }
  sevenZip_ = std::make_unique<SevenZipArchive>(file_, size, codec_);
  SevenZipArchive::Member rom;
  using Problem = SevenZipArchive::Problem;
  const Problem problem = sevenZip_->findRom(rom, refusal.names);
  if (problem == Problem::none || problem == Problem::method || problem == Problem::tooLarge) {
    memberName_ = rom.name;
    refusal.detail = rom.name;
  }
  switch (problem) {
    case Problem::readError:
      return RomRefusal::readFailure(sevenZip_->error());
    case Problem::password:
      refusal.kind = RomRefusal::Kind::password;
      return refusal;
    case Problem::method:
      refusal.kind = sevenZip_->methodPacksHeader() ? RomRefusal::Kind::headerMethod
                                                    : RomRefusal::Kind::method;
      refusal.method = sevenZip_->methodName();
      return refusal;
    case Problem::tooLarge:
      refusal.kind = RomRefusal::Kind::solidTooLarge;
      return refusal;
    default:
      refusal.kind = refusalOf(problem);
      if (!refusal.none()) {
        return refusal;
      }
  }
  if (rom.size > kMaxRomSize) {
    refusal.kind = RomRefusal::Kind::tooLarge;
    return refusal;
  }
  folderIndex_ = rom.folder;
  memberOffset_ = rom.offset;
  contentSize_ = rom.size;
  crc_ = rom.crc;
  if (const int error = startUnpacking(false); error != 0) {
    return RomRefusal::readFailure(error);
  }
  return refusal;
}

RomRefusal ContainerInput::openGzip() {
  RomRefusal refusal;
  kind_ = Container::gzip;
  // Cut inside its fixed header: no ROM is that short, and no ROM starts with gzip's magic.
  if (fileHead_.size() < kGzipHeaderSize) {
    refusal.kind = RomRefusal::Kind::damaged;
    return refusal;
  }
  const unsigned char flags = fileHead_[3];
  if (fileHead_[2] != kGzipMethodDeflate || (flags & kGzipReserved) != 0) {
    refusal.kind = RomRefusal::Kind::damaged;
    return refusal;
  }
  if (const std::optional<std::uint64_t> size = file_.size(); size && *size > kMaxRomSize) {
    refusal.kind = RomRefusal::Kind::tooLarge;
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

}  // namespace kovrel
