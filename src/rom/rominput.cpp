#include "rom/rominput.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

namespace kovrel {

namespace {

// Enough to tell every layout, and what a file of another system is (an ISO 9660 volume
// descriptor at 0x8001, a Master System header at 0x7FF0).
constexpr std::size_t kIdentifyHead = 0x8008;
constexpr std::size_t kHeadSize = std::max(CopierLayout::kHeadSize, kIdentifyHead);

}  // namespace

RomInput::RomInput(Source& file, Codec& codec, Role role)
    : codec_(codec), role_(role), input_(file, codec) {}
RomInput::~RomInput() = default;

void RomInput::addPatch(Source& file, std::string name) {
  patches_.push_back({&file, std::move(name)});
}

bool RomInput::isPatch(Source& file, Codec& codec) {
  RomInput probe(file, codec);
  probe.probing_ = true;
  return probe.open().kind == Refusal::Kind::isPatch;
}

bool RomInput::holdsRomHeader(Source& file, Codec& codec) {
  RomInput probe(file, codec);
  probe.probing_ = true;
  return probe.open().none() && probe.realHeader_;
}

RomInput::Refusal RomInput::open() {
  task_ = Refusal::Task::read;
  taskPatch_ = -1;
  taskContainer_ = Container::none;
  Refusal refusal;
  bool shortage = false;  // here, rather than said by a patch's own layer
  try {
    refusal = openStages();
  } catch (const std::bad_alloc&) {
    // Whatever the stage held is let go as the exception leaves it; the layer holds nothing of
    // it that a later read could reach, as open() is the layer's first call.
    refusal = {};
    refusal.patch = taskPatch_;
    refusal.container = taskContainer_;
    shortage = true;
  }
  // zlib's want of memory comes as an error, and is the same shortage.
  if (shortage || (refusal.kind == Refusal::Kind::readError && refusal.error == ENOMEM)) {
    refusal.kind = Refusal::Kind::noMemory;
    refusal.task = task_;
    if (refusal.task == Refusal::Task::read && refusal.patch < 0 &&
        input_.kind() != Container::none) {
      refusal.task = Refusal::Task::unpack;
    }
  }
  return refusal;
}

RomInput::Refusal RomInput::openStages() {
  Refusal refusal = input_.open(kHeadSize, !probing_, named_);
  if (refusal.none()) {
    refusal = readHead();
  }
  if (refusal.none() && role_ == Role::rom) {
    refusal = identify();
  }
  // A checksum is mended on the ROM held whole, as a patch is applied.
  if (refusal.none() && role_ == Role::rom && (!patches_.empty() || fixChecksum_)) {
    refusal = applyPatches();
  }
  return refusal;
}

RomInput::Refusal RomInput::readHead() {
  Refusal refusal;
  head_.resize(kHeadSize);
  const ReadResult head = readFully(input_, head_.data(), kHeadSize);
  if (head.failed()) {
    return Refusal::from(head);
  }
  headIsAll_ = head.size < kHeadSize;
  head_.resize(head.size);
  // What an archive holds is told as a file is, and is unpacked no further: one level, so one
  // set of bounds, and no archive inside an archive to multiply them.
  if (const Packing inner = packingOf(head_);
      input_.kind() != Container::none && inner.what != nullptr) {
    refusal.kind = Refusal::Kind::nested;
    refusal.detail = input_.memberName();
    refusal.method = inner.what;
    return refusal;
  }
  if (role_ == Role::rom) {
    const CopierLayout::Found found = CopierLayout::detect(head_, input_.contentSize());
    layout_ = found.layout;
    realHeader_ = found.realHeader;
    if (found.cutBlock) {
      refusal.kind = Refusal::Kind::damaged;
      refusal.damage = Damage::cutBlock;
    }
  } else {
    patchFormat_ = patchFormatOf(head_.data(), head_.size());
  }
  // A plain ROM in a regular file is read again from its start, so that its bytes go from the
  // file into the image in whole blocks, as if nothing had looked at them: that split into a
  // head and the rest costs the kernel more than the reads themselves.
  if (input_.kind() == Container::none && layout_ == Layout::plain && input_.contentSize() &&
      input_.restart() == 0) {
    head_.clear();
    headIsAll_ = false;
  }
  stream_ = std::make_unique<PrefixedSource>(head_, input_);
  if (layout_ == Layout::smd || layout_ == Layout::byteSwapped) {
    block_.reserve(kSmdBlockSize);
  }
  return refusal;
}

RomInput::Refusal RomInput::identify() {
  Refusal refusal;
  if (layout_ != Layout::plain) {
    return refusal;  // only a Mega Drive ROM converts to one
  }
  // A plain regular file's head was let go, to be read again from its start.
  const std::vector<unsigned char>& head =
      head_.empty() && input_.kind() == Container::none ? input_.fileHead() : head_;
  if (const PatchFormat format = patchFormatOf(head.data(), head.size());
      !realHeader_ && format != PatchFormat::none) {
    refusal.kind = Refusal::Kind::isPatch;
    refusal.method = patchFormatName(format);
    return refusal;
  }
  const RomKind kind = kindOf(head, realHeader_);
  if (kind.refused != nullptr) {
    refusal.kind = Refusal::Kind::otherSystem;
    refusal.detail = kind.refused;
  } else if (kind.noted != nullptr) {
    otherKind_ = kind.noted;
  }
  return refusal;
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
  const std::optional<std::uint64_t> contentSize = input_.contentSize();
  if (!contentSize) {
    return std::nullopt;
  }
  const bool headerGone = layout_ == Layout::smd || layout_ == Layout::copierHeader;
  return *contentSize - (headerGone ? kCopierHeaderSize : 0);
}

ReadResult RomInput::readBlock() {
  block_.resize(kSmdBlockSize);
  blockAt_ = 0;
  const ReadResult got = readFully(*stream_, block_.data(), kSmdBlockSize);
  block_.resize(got.failed() ? 0 : got.size);
  if (got.failed() || got.size == 0) {
    return got;
  }
  if (layout_ == Layout::smd && got.size != kSmdBlockSize) {
    block_.clear();
    return {0, 0, Damage::cutBlock};
  }
  CopierLayout::toPlain(layout_, block_.data(), block_.size());
  return got;
}

ReadResult RomInput::read(unsigned char* dst, std::size_t capacity) {
  if (isPatched_) {
    const View held = handOut(capacity);
    // A patch may cut the ROM to nothing, and an empty buffer may have no storage at all.
    if (held.got.size > 0) {
      std::memcpy(dst, held.data, held.got.size);
    }
    return held.got;
  }
  const std::uint64_t at = served_;
  const ReadResult got = readPlain(dst, capacity);
  if (realHeader_ && !got.failed()) {
    sum(dst, got.size, at);
  }
  return got;
}

std::optional<Source::View> RomInput::view(std::size_t capacity) {
  if (!isPatched_) {
    return std::nullopt;
  }
  return handOut(capacity);
}

Source::View RomInput::handOut(std::size_t capacity) {
  checkHanded();
  if (served_ == patched_.size() && patched_.mapped() && !guarded_) {
    if (const ReadResult changed = guard(); changed.failed()) {
      return {nullptr, changed};
    }
  }
  const std::uint64_t at = served_;
  auto n = static_cast<std::size_t>(std::min<std::uint64_t>(
      capacity, patched_.size() - std::min<std::uint64_t>(at, patched_.size())));
  const View held{patchedBytes(at, n, scratch_.data()), {n, 0}};
  lastHanded_ = held.data;
  served_ += n;
  ended_ = ended_ || (n == 0 && capacity > 0);
  if (realHeader_) {
    sum(held.data, n, at);
  }
  return held;
}

void RomInput::checkHanded() {
  if (crcsLater_ && patched_.mapped() && !guarded_ && served_ > checked_) {
    handedCrc_ =
        codec_.crc32(handedCrc_, lastHanded_, static_cast<std::size_t>(served_ - checked_));
    checked_ = served_;
  }
}

const unsigned char* RomInput::patchedBytes(std::uint64_t at, std::size_t& size,
                                            unsigned char* room) const {
  const unsigned char* from = patched_.data() + at;
  if (!overlay_.meets(at, size)) {
    return from;
  }
  size = std::min(size, kBlockSize);
  std::memcpy(room, from, size);
  overlay_.layOver(room, at, size);
  return room;
}

std::uint32_t RomInput::patchedCrc(std::uint32_t crc, std::uint64_t from,
                                   unsigned char* room) const {
  while (from < patched_.size()) {
    auto n = static_cast<std::size_t>(patched_.size() - from);
    crc = codec_.crc32(crc, patchedBytes(from, n, room), n);
    from += n;
  }
  return crc;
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
  if ((input_.kind() != Container::none || layout_ != Layout::plain) && served_ > kMaxSize) {
    return {0, 0, tooLarge()};
  }
  return got;
}

ReadResult RomInput::guard() {
  checkHanded();
  if (crcsLater_ && checked_ < patched_.size()) {
    // Handed out in part, the whole is taken, as what was handed out is part of it.
    handedCrc_ = patchedCrc(handedCrc_, checked_, scratch_.data());
    checked_ = patched_.size();
  }
  guarded_ = true;
  if (!patched_.fileUnchanged()) {
    return {0, 0, Damage::changed};
  }
  settleCrcs(handedCrc_);
  return {};
}

void RomInput::settleCrcs(std::uint32_t patchedCrc) const {
  if (crcsLater_) {
    applied_.back().baseCrc = patched_.baseFrom(patchedCrc);
    applied_.back().patchedCrc = patchedCrc;
    crcsLater_ = false;
  }
}

const std::vector<RomInput::AppliedPatch>& RomInput::applied() const {
  if (crcsLater_) {
    Bytes room(overlay_.empty() ? 0 : kBlockSize);
    settleCrcs(patchedCrc(0, 0, room.data()));
  }
  return applied_;
}

ReadResult RomInput::finish(std::uint64_t offset) {
  if (isPatched_) {
    if (patched_.mapped() && !guarded_) {
      if (const ReadResult changed = guard(); changed.failed()) {
        return changed;
      }
    }
    return {patched_.size() > offset ? std::size_t{1} : std::size_t{0}, 0};
  }
  if (input_.kind() == Container::none) {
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

Damage RomInput::tooLarge() const {
  return input_.kind() == Container::none ? Damage::plainTooLarge : Damage::tooLarge;
}

RomInput::Refusal RomInput::applyPatches() {
  // The ROM is held whole for the first patch, or for the checksum.
  task_ = patches_.empty() ? Refusal::Task::checksum : Refusal::Task::patch;
  taskPatch_ = patches_.empty() ? -1 : 0;
  RomBuffer base;
  // A mapped ROM's CRC-32 is taken when a patch needs it: IPS does not, and the pass that hands
  // the patched ROM out then tells it too.
  std::optional<std::uint32_t> crc;
  crcsLater_ = false;
  overlay_.clear();
  const auto known = [this, &base, &crc]() {
    if (!crc) {
      crc = base.crc(codec_);
      if (crcsLater_) {
        applied_.back().baseCrc = base.baseCrc();
        applied_.back().patchedCrc = *crc;
        crcsLater_ = false;
      }
    }
    return *crc;
  };
  // A plain ROM in a regular file is mapped, so that a patch reads it where it lies and copies at
  // most the pages it writes.
  if (std::unique_ptr<Mapping> mapping =
          layout_ == Layout::plain ? input_.mapFile(kMaxSize) : nullptr) {
    base = RomBuffer(std::move(mapping));
  } else {
    Bytes& bytes = base.bytes();
    if (const std::optional<std::uint64_t> size = plainSize(); size && *size <= kMaxSize) {
      bytes.reserve(static_cast<std::size_t>(*size));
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
      if (bytes.size() + got.size > kMaxSize) {
        return Refusal::from({0, 0, tooLarge()});
      }
      reserveWithin(bytes, bytes.size() + got.size, static_cast<std::size_t>(kMaxSize));
      bytes.insert(bytes.end(), block.begin(),
                   block.begin() + static_cast<std::ptrdiff_t>(got.size));
    }
    // An archive's member, taken as it is, has the CRC-32 its reading has just checked.
    const std::optional<std::uint32_t> given =
        layout_ == Layout::plain ? input_.checkedCrc() : std::nullopt;
    crc = given ? *given : codec_.crc32(0, bytes.data(), bytes.size());
  }
  unpatchedSize_ = base.size();
  using Problem = PatchOutcome::Problem;
  for (std::size_t i = 0; i < patches_.size(); ++i) {
    RomInput input(*patches_[i].file, codec_, Role::patch);
    input.setFileName(patches_[i].name);
    Refusal refusal = input.open();
    refusal.patch = static_cast<int>(i);
    refusal.container = input.container();
    if (!refusal.none()) {
      return refusal;
    }
    task_ = Refusal::Task::patch;
    taskPatch_ = refusal.patch;
    taskContainer_ = refusal.container;
    const PatchFormat format = input.patchFormat();
    if (!isApplied(format)) {
      refusal.kind =
          format == PatchFormat::none ? Refusal::Kind::notPatch : Refusal::Kind::otherPatch;
      refusal.method = patchFormatName(format);
      return refusal;
    }
    // One patch on a mapped ROM may keep its changes beside it, so that no page is copied.
    const bool overlaid = base.mapped() && patches_.size() == 1 && !fixChecksum_;
    if (const std::optional<std::uint64_t> patchSize = input.plainSize();
        overlaid && patchSize && *patchSize <= kMaxSize) {
      overlay_.reserve(static_cast<std::size_t>(*patchSize));  // it carries no more bytes
    }
    const PatchOutcome outcome = applyPatch(
        format, input, codec_, base,
        format == PatchFormat::ips && !crcsLater_ ? crc : std::optional<std::uint32_t>(known()),
        overlaid ? &overlay_ : nullptr);
    switch (outcome.problem) {
      case Problem::none:
        break;
      case Problem::alreadyApplied:
        // What the user asked for is this very ROM: it goes on as it is.
        applied_.push_back({patches_[i].name, input.memberName(), format, true, outcome.sourceCrc,
                            outcome.targetCrc, true});
        continue;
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
    crcsLater_ = outcome.crcsLater;
    crc = outcome.crcsLater ? std::nullopt : std::optional<std::uint32_t>(outcome.targetCrc);
  }
  if (fixChecksum_) {
    task_ = Refusal::Task::checksum;
    taskPatch_ = -1;
    taskContainer_ = Container::none;
    if (base.size() < kSummedFrom) {
      checksumFix_.outcome = ChecksumFix::Outcome::tooShort;
    } else if (!hasMegaDriveHeader(base.data(), base.size())) {
      checksumFix_.outcome = ChecksumFix::Outcome::noHeader;  // 0x18E is a program's bytes
    } else {
      // Words, big-endian; a last odd byte stands as a word's high byte.
      std::uint32_t total = 0;
      for (std::size_t at = kSummedFrom; at < base.size(); at += 2) {
        total +=
            static_cast<std::uint32_t>(base[at] << 8 | (at + 1 < base.size() ? base[at + 1] : 0));
      }
      checksumFix_.was =
          static_cast<std::uint16_t>(base[kChecksumOffset] << 8 | base[kChecksumOffset + 1]);
      checksumFix_.now = static_cast<std::uint16_t>(total);
      checksumFix_.outcome = checksumFix_.was == checksumFix_.now ? ChecksumFix::Outcome::right
                                                                  : ChecksumFix::Outcome::mended;
      const std::array<unsigned char, 2> now{static_cast<unsigned char>(checksumFix_.now >> 8),
                                             static_cast<unsigned char>(checksumFix_.now)};
      base.setCrc(known());
      base.write(codec_, kChecksumOffset, now.data(), now.size());
      crc = base.crc(codec_);
    }
  }
  // From here the layer hands out the patched ROM, and looks at it as it would at any ROM.
  patched_ = std::move(base);
  isPatched_ = true;
  served_ = 0;
  checked_ = 0;
  ended_ = false;
  if (!overlay_.empty()) {
    scratch_.resize(kBlockSize);
  }
  const std::vector<unsigned char> head = plainHead(kSystemOffset + kSystemSize);
  realHeader_ = hasMegaDriveHeader(head.data(), head.size());
  return {};
}

}  // namespace kovrel

namespace kovrel {

std::vector<unsigned char> RomInput::plainHead(std::size_t size) const {
  if (isPatched_) {
    std::vector<unsigned char> head(patched_.data(),
                                    patched_.data() + std::min(size, patched_.size()));
    overlay_.layOver(head.data(), 0, head.size());
    return head;
  }
  const std::vector<unsigned char>& head =
      head_.empty() && input_.kind() == Container::none ? input_.fileHead() : head_;
  // An SMD block converts only whole; the layout is told only where the head holds one.
  const bool smd = layout_ == Layout::smd;
  std::vector<unsigned char> plain(
      head.begin(), head.begin() + static_cast<std::ptrdiff_t>(smd ? kSmdBlockSize
                                                                   : std::min(size, head.size())));
  CopierLayout::toPlain(layout_, plain.data(), plain.size() & ~std::size_t{1});
  plain.resize(std::min(size, plain.size()));
  return plain;
}

std::uint32_t RomInput::plainHeadCrc(std::size_t size) const {
  const std::vector<unsigned char> head = plainHead(size);
  return codec_.crc32(0, head.data(), head.size());
}

StartProblem RomInput::startProblem() const {
  constexpr std::size_t kLooked = 1024;
  if (!otherKind_.empty()) {
    return {};
  }
  return startProblemOf(plainHead(kLooked), plainSize());
}

std::string RomInput::title() const {
  const std::vector<unsigned char> head = plainHead(kOverseasTitleOffset + kTitleSize);
  if (head.size() < kOverseasTitleOffset + kTitleSize ||
      !hasSystemField(head.data() + kSystemOffset)) {
    return {};
  }
  // A field is shown only when all of it is printable ASCII (NUL counts as padding): a Japanese
  // title in Shift JIS, or bytes that are no title, are not.
  const auto printable = [&head](std::size_t at) {
    return std::all_of(head.begin() + static_cast<std::ptrdiff_t>(at),
                       head.begin() + static_cast<std::ptrdiff_t>(at + kTitleSize),
                       [](unsigned char c) { return c == 0 || (c >= 0x20 && c < 0x7F); });
  };
  for (const std::size_t at : {kOverseasTitleOffset, kDomesticTitleOffset}) {
    if (!printable(at)) {
      continue;
    }
    std::string name;
    for (std::size_t i = at; i < at + kTitleSize; ++i) {
      const char c = head[i] == 0 ? ' ' : static_cast<char>(head[i]);
      if (c != ' ' || (!name.empty() && name.back() != ' ')) {
        name += c;
      }
    }
    while (!name.empty() && name.back() == ' ') {
      name.pop_back();
    }
    if (!name.empty()) {
      return name;
    }
  }
  return {};
}

}  // namespace kovrel
