// Patches for the plain ROM: the formats fan translations and hacks come in, each with a
// reader of its own, and the few things all of them share. A patch is read once, front to
// back, from any Source (a file, or what the container stage unpacks), and applied to a ROM
// held in memory.
#ifndef KOVRELINJECTOR_PATCH_H
#define KOVRELINJECTOR_PATCH_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "rom/codec.h"
#include "rom/patch/patchoverlay.h"
#include "rom/patch/rombuffer.h"
#include "rom/stream.h"

namespace kovrel {

// What a file's first bytes say it is, of the patch formats users meet. Only the first three
// are applied; the others are named so that the user knows which tool to reach for.
enum class PatchFormat { none, ips, bps, ups, vcdiff, ppf, aps, bsdiff };

PatchFormat patchFormatOf(const unsigned char* head, std::size_t size);
bool isApplied(PatchFormat format);
// "IPS", "BPS", "UPS", "xdelta (VCDIFF)", "PPF", "APS", "bsdiff".
const char* patchFormatName(PatchFormat format);

struct PatchOutcome {
  enum class Problem {
    none,
    readError,   // read: what the patch's source reported (an error or its container's damage)
    cut,         // the patch ends inside a record, or before its end marker or footer
    checksum,    // the patch's own CRC-32 does not match
    wrongBase,   // made for another ROM: expectedSource, sourceCrc
    outOfRange,  // a record reaches past the ROM or the size the patch gives
    tooLarge,    // the patched ROM would be larger than the bound
    result,      // the patched ROM does not match the CRC-32 the patch gives
    // The ROM is the one the patch makes already (its size and CRC-32): it is taken as it is.
    alreadyApplied,
  };
  Problem problem = Problem::none;
  ReadResult read;
  std::optional<std::uint32_t> expectedSource;  // the CRC-32 of the ROM it is made for
  std::uint32_t sourceCrc = 0;
  std::uint32_t targetCrc = 0;  // of the patched ROM, when there is one
  // Neither is known yet: the ROM's CRC-32 was not given, and the buffer can find it from the
  // patched ROM's (RomBuffer::baseFrom).
  bool crcsLater = false;
  bool ok() const { return problem == Problem::none; }
};

// The patch's bytes in order, with the last `footer` bytes held back: BPS and UPS end in
// checksums that only make sense once the records before them are read, and the records end
// where the footer begins.
class PatchReader {
 public:
  PatchReader(Source& in, Codec& codec, std::size_t footer);

  // False at the end of the records, or when the source failed (see failed()).
  bool next(unsigned char& byte);
  bool take(unsigned char* dst, std::size_t size);
  // The records' bytes at hand, without taking them (read in when there are none): how many,
  // 0 at their end or when the source failed. skip() then takes some of them.
  std::size_t peek(const unsigned char*& data);
  void skip(std::size_t size) { pos_ += size; }
  // The variable-length number of BPS and UPS; false when cut or past 64 bits (overflowed()).
  bool number(std::uint64_t& value);
  // Whether the records are over; reads ahead when it must.
  bool atEnd();
  // Reads to the end of the records, to reach the footer of a patch not applied.
  void skipToEnd();
  // The same, keeping the records' bytes at the end of `records`, but no more than `most` bytes
  // of them in all: whether the records ended within them (else `records` holds at least
  // `most`, and the rest are still to be read).
  bool takeRestWithin(Bytes& records, std::size_t most);

  bool failed() const { return failure_.failed(); }
  const ReadResult& failure() const { return failure_; }
  bool overflowed() const { return overflowed_; }
  // Once atEnd(): whether the whole footer is there, the footer, and the CRC-32 of the patch
  // without its last four bytes.
  bool footerWhole() const { return end_ - pos_ == footer_; }
  const unsigned char* footer() const { return buffer_.data() + pos_; }
  std::uint32_t crcBeforeLastFour();

 private:
  bool refill();
  std::size_t available() const { return end_ - pos_ > footer_ ? end_ - pos_ - footer_ : 0; }

  Source& in_;
  Codec& codec_;
  std::size_t footer_;
  Bytes buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::size_t crcFrom_ = 0;  // buffer_ before this is counted in crc_
  std::uint32_t crc_ = 0;
  bool ended_ = false;
  bool overflowed_ = false;
  ReadResult failure_;
};

// One reader per format. `rom` holds the ROM, whose CRC-32 is `romCrc`, and receives the
// patched ROM; once the outcome is not ok() it holds neither, except that a patch found applied
// already leaves it as it was. It never grows past the bound of the ROM layer, nor past twice
// the patched ROM's size. IPS and UPS patch it in place, since their records only overwrite; so
// does BPS where the target has the ROM's size, keeping aside the ROM's bytes that its copies
// from the ROM read; else it builds the patched ROM beside it. The target's CRC-32 comes from
// the ROM's and the changes where the size stays (RomBuffer::crc). IPS checks nothing against
// the ROM's CRC-32, so it may be left unknown (crcsLater).
// Given an empty `overlay`, IPS and UPS keep their changes there rather than in `rom`, for as
// long as they come front to back, inside the ROM, and few enough for the CRC-32 to be carried;
// then they write the changes kept into `rom` and go on there. BPS keeps all of a target of
// the ROM's size there, or, where it cannot, none.
class IpsPatch {
 public:
  static PatchOutcome apply(PatchReader& patch, Codec& codec, RomBuffer& rom,
                            std::optional<std::uint32_t> romCrc, PatchOverlay* overlay = nullptr);
};

class BpsPatch {
 public:
  static PatchOutcome apply(PatchReader& patch, Codec& codec, RomBuffer& rom, std::uint32_t romCrc,
                            PatchOverlay* overlay = nullptr);
};

class UpsPatch {
 public:
  static PatchOutcome apply(PatchReader& patch, Codec& codec, RomBuffer& rom, std::uint32_t romCrc,
                            PatchOverlay* overlay = nullptr);
};

// Applies a patch of an applied format read from `patch`, from its first byte. A `romCrc` not
// given is found by a pass where the format checks it.
PatchOutcome applyPatch(PatchFormat format, Source& patch, Codec& codec, RomBuffer& rom,
                        std::optional<std::uint32_t> romCrc, PatchOverlay* overlay = nullptr);

namespace patchdetail {
// The largest patched ROM: the ROM layer's bound.
constexpr std::uint64_t kMaxTarget = std::uint64_t{64} << 20;
// Room for `size` bytes, grown by doubling so that many small extensions stay linear.
void makeRoom(RomBuffer& target, std::uint64_t size);
// What a number or the bytes that could not be read make of the patch.
PatchOutcome::Problem notRead(const PatchReader& patch);
// The four-byte magic and the source's and target's sizes that BPS and UPS begin with; a target
// past the bound is refused here, before anything is held for it.
PatchOutcome::Problem readSizes(PatchReader& patch, std::uint64_t& sourceSize,
                                std::uint64_t& targetSize);
// What is left to say once the records are read: a cut or failed read, then the footer's
// checksums, for the two formats that carry them. `applied` is false when the records were
// skipped because the sizes already showed another ROM; `targetSized` is true when the ROM
// given has the target's size, so that it may be the patch's target already.
PatchOutcome closeChecked(PatchReader& patch, Codec& codec, std::uint32_t sourceCrc,
                          RomBuffer& target, PatchOutcome::Problem recordProblem, bool applied,
                          bool targetSized);
}  // namespace patchdetail

}  // namespace kovrel

#endif
