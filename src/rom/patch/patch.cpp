/*
 * Recognises a patch's format from its first bytes, hands the patch to the code that applies that
 * format, and gives that code its buffered reader and closing checks. The reader pulls blocks from
 * a Source, keeps a running CRC-32 of what has been consumed, and withholds the last footer bytes
 * from the records. A checksummed patch must therefore be read to its end before closeChecked
 * compares the footer with the patch, the ROM and the result.
 */
#include "rom/patch/patch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "rom/bigendian.h"

namespace kovrel {

namespace {

bool startsWith(const unsigned char* head, std::size_t size, std::string_view magic) {
  return size >= magic.size() && std::memcmp(head, magic.data(), magic.size()) == 0;
}

constexpr std::size_t kChecksummedFooter = 12;  // source, target and patch CRC-32s

}  // namespace

// Tells the format from the leading bytes alone; a head shorter than a magic just fails to match
// it.
PatchFormat patchFormatOf(const unsigned char* head, std::size_t size) {
  using namespace std::string_view_literals;
  if (startsWith(head, size, "PATCH"sv)) {
    return PatchFormat::ips;
  }
  if (startsWith(head, size, "BPS1"sv)) {
    return PatchFormat::bps;
  }
  if (startsWith(head, size, "UPS1"sv)) {
    return PatchFormat::ups;
  }
  // VCDIFF's magic is "VCD" with the high bits set; xdelta3 writes it.
  if (startsWith(head, size, "\xD6\xC3\xC4"sv)) {
    return PatchFormat::vcdiff;
  }
  // The three letters are not enough: a version digit from 1 to 3 and a '0' must follow, as in
  // "PPF30".
  if (startsWith(head, size, "PPF"sv) && size >= 5 && head[3] >= '1' && head[3] <= '3' &&
      head[4] == '0') {
    return PatchFormat::ppf;
  }
  if (startsWith(head, size, "APS1"sv)) {
    return PatchFormat::aps;
  }
  if (startsWith(head, size, "BSDIFF40"sv)) {
    return PatchFormat::bsdiff;
  }
  return PatchFormat::none;
}

// These are the formats with a case of their own in applyPatch, so the two have to change
// together.
bool isApplied(PatchFormat format) {
  return format == PatchFormat::ips || format == PatchFormat::bps || format == PatchFormat::ups;
}

const char* patchFormatName(PatchFormat format) {
  switch (format) {
    case PatchFormat::ips:
      return "IPS";
    case PatchFormat::bps:
      return "BPS";
    case PatchFormat::ups:
      return "UPS";
    case PatchFormat::vcdiff:
      return "xdelta (VCDIFF)";
    case PatchFormat::ppf:
      return "PPF";
    case PatchFormat::aps:
      return "APS";
    case PatchFormat::bsdiff:
      return "bsdiff";
    case PatchFormat::none:
      break;
  }
  return "";
}

PatchReader::PatchReader(Source& in, Codec& codec, std::size_t footer)
    : in_(in), codec_(codec), footer_(footer), buffer_(kBlockSize + footer) {}

// Called once the bytes on offer are used up. False means the end or a failed read, and both are
// final: later calls return at once without reading.
bool PatchReader::refill() {
  if (ended_ || failed()) {
    return false;
  }
  // The consumed bytes enter the CRC-32 before the move below overwrites them.
  crc_ = codec_.crc32(crc_, buffer_.data() + crcFrom_, pos_ - crcFrom_);
  std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
  end_ -= pos_;
  pos_ = 0;
  crcFrom_ = 0;
  // Any bytes held may turn out to be the footer until more than footer_ of them are there, so
  // short reads are repeated. The buffer is a block larger than the footer, which leaves each read
  // at least a block of room.
  while (end_ <= footer_) {
    const ReadResult got = in_.read(buffer_.data() + end_, buffer_.size() - end_);
    if (got.failed()) {
      failure_ = got;
      return false;
    }
    if (got.size == 0) {
      ended_ = true;
      break;
    }
    end_ += got.size;
  }
  return available() > 0;
}

bool PatchReader::next(unsigned char& byte) {
  if (available() == 0 && !refill()) {
    return false;
  }
  byte = buffer_[pos_++];
  return true;
}

// On false, part of `dst` may already have been written.
bool PatchReader::take(unsigned char* dst, std::size_t size) {
  while (size > 0) {
    if (available() == 0 && !refill()) {
      return false;
    }
    const std::size_t n = std::min(size, available());
    std::memcpy(dst, buffer_.data() + pos_, n);
    pos_ += n;
    dst += n;
    size -= n;
  }
  return true;
}

std::size_t PatchReader::peek(const unsigned char*& data) {
  if (available() == 0 && !refill()) {
    return 0;
  }
  data = buffer_.data() + pos_;
  return available();
}

// 0x80 is 0 and 0xFF is 127; 0x00 0x80 is 128, the first byte adding the step of 128. False is
// either the patch's end or an overflow, which notRead tells apart.
bool PatchReader::number(std::uint64_t& value) {
  // Seven bits a byte, least significant first; the top bit ends the number, and each byte
  // that does not adds one more step, so that no number has two spellings.
  constexpr std::uint64_t kLastShift = std::uint64_t{1} << 56;
  std::uint64_t data = 0;
  std::uint64_t shift = 1;
  for (;;) {
    unsigned char byte = 0;
    if (!next(byte)) {
      return false;
    }
    data += (byte & 0x7FU) * shift;
    if ((byte & 0x80U) != 0) {
      value = data;
      return true;
    }
    // This is the ninth byte; a number that goes on past it is refused, so neither `data` nor
    // `shift` can wrap.
    if (shift == kLastShift) {
      overflowed_ = true;
      return false;
    }
    shift <<= 7;
    data += shift;
  }
}

// True after a failed read as well, so callers that need a whole patch also ask failed().
bool PatchReader::atEnd() {
  return available() == 0 && !refill();
}

void PatchReader::skipToEnd() {
  while (!atEnd()) {
    pos_ += available();
  }
}

// The bound is tested before each piece and the piece is then taken whole, so `records` may end up
// past `most` by less than a block. On false the rest stays unread and can be read on from this
// reader.
bool PatchReader::takeRestWithin(Bytes& records, std::size_t most) {
  while (!atEnd()) {
    if (records.size() >= most) {
      return false;
    }
    const unsigned char* from = buffer_.data() + pos_;
    reserveWithin(records, records.size() + available(), most);
    records.insert(records.end(), from, from + available());
    pos_ += available();
  }
  return true;
}

// Meant for after the end, when the buffer holds only the footer: with 12 bytes there, the first 8
// are added to the running value and the patch's own CRC-32 is left out. Nothing is changed, so it
// can be asked again.
std::uint32_t PatchReader::crcBeforeLastFour() {
  const std::size_t upTo = end_ >= 4 ? end_ - 4 : 0;
  return codec_.crc32(crc_, buffer_.data() + crcFrom_, upTo > crcFrom_ ? upTo - crcFrom_ : 0);
}

PatchOutcome applyPatch(PatchFormat format, Source& patch, Codec& codec, RomBuffer& rom,
                        std::optional<std::uint32_t> romCrc, PatchOverlay* overlay) {
  switch (format) {
    case PatchFormat::ips: {
      PatchReader reader(patch, codec, 0);
      return IpsPatch::apply(reader, codec, rom, romCrc, overlay);
    }
    case PatchFormat::bps: {
      PatchReader reader(patch, codec, kChecksummedFooter);
      // The footer names the ROM by its CRC-32, so one not given is computed here, before any
      // change; IPS has no such check and is passed the absence.
      return BpsPatch::apply(reader, codec, rom, romCrc ? *romCrc : rom.crc(codec), overlay);
    }
    case PatchFormat::ups: {
      PatchReader reader(patch, codec, kChecksummedFooter);
      return UpsPatch::apply(reader, codec, rom, romCrc ? *romCrc : rom.crc(codec), overlay);
    }
    default:
      break;
  }
  // The formats only named are never applied; asked to, it reads no patch in them.
  PatchOutcome outcome;
  outcome.problem = PatchOutcome::Problem::cut;
  return outcome;
}

namespace patchdetail {

// Doubling keeps a run of records that each grow the target a little from moving it every time: at
// a capacity of 100, a need of 101 reserves 200.
void makeRoom(RomBuffer& target, std::uint64_t size) {
  if (size > target.capacity()) {
    // Doubled, but not past the bound unless `size` itself is.
    target.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(
        size, std::min<std::uint64_t>(2 * std::uint64_t{target.capacity()}, kMaxTarget))));
  }
}

// A failed read also comes out as cut here; closeChecked asks the reader first and reports it as a
// read error.
PatchOutcome::Problem notRead(const PatchReader& patch) {
  return patch.overflowed() ? PatchOutcome::Problem::outOfRange : PatchOutcome::Problem::cut;
}

PatchOutcome::Problem readSizes(PatchReader& patch, std::uint64_t& sourceSize,
                                std::uint64_t& targetSize) {
  std::array<unsigned char, 4> magic{};
  // The magic is only stepped over, as the format is already chosen.
  if (!patch.take(magic.data(), magic.size()) || !patch.number(sourceSize) ||
      !patch.number(targetSize)) {
    return notRead(patch);
  }
  return targetSize > kMaxTarget ? PatchOutcome::Problem::tooLarge : PatchOutcome::Problem::none;
}

// The order decides which problem is told. An unreadable or cut patch has no footer to trust, and
// a damaged one may name the wrong ROM, so both come before the ROM's check. A record out of range
// is told only once the ROM is known to be the right one.
PatchOutcome closeChecked(PatchReader& patch, Codec& codec, std::uint32_t sourceCrc,
                          RomBuffer& target, PatchOutcome::Problem recordProblem, bool applied,
                          bool targetSized) {
  using Problem = PatchOutcome::Problem;
  PatchOutcome outcome;
  if (patch.failed()) {
    outcome.problem = Problem::readError;
    outcome.read = patch.failure();
    return outcome;
  }
  if (recordProblem == Problem::cut || !patch.footerWhole()) {
    outcome.problem = Problem::cut;
    return outcome;
  }
  const unsigned char* footer = patch.footer();
  if (patch.crcBeforeLastFour() != static_cast<std::uint32_t>(readLe(footer + 8, 4))) {
    outcome.problem = Problem::checksum;
    return outcome;
  }
  outcome.expectedSource = static_cast<std::uint32_t>(readLe(footer, 4));
  outcome.sourceCrc = sourceCrc;
  if (!applied || outcome.sourceCrc != *outcome.expectedSource) {
    const auto targetCrc = static_cast<std::uint32_t>(readLe(footer + 4, 4));
    // A ROM with the target's size and CRC-32 has had this patch already, which is told apart from
    // a ROM the patch is not for.
    outcome.problem =
        targetSized && sourceCrc == targetCrc ? Problem::alreadyApplied : Problem::wrongBase;
    outcome.targetCrc = outcome.problem == Problem::alreadyApplied ? targetCrc : 0;
    return outcome;
  }
  if (recordProblem != Problem::none) {
    outcome.problem = recordProblem;
    return outcome;
  }
  outcome.targetCrc = target.crc(codec);
  if (outcome.targetCrc != static_cast<std::uint32_t>(readLe(footer + 4, 4))) {
    outcome.problem = Problem::result;
  }
  return outcome;
}

}  // namespace patchdetail

}  // namespace kovrel
