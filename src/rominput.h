// The ROM layer: what stands between the file the user named and the ROM area. It yields
// the plain ROM inside whatever the file is: the file itself, the one ROM of a ZIP archive,
// a gzip file's content, and any of those with a copier's layout undone and the user's
// patches applied. It also tells files of other systems apart. Every front end reads the ROM
// through it, so all of them take the same decisions.
#ifndef KOVRELINJECTOR_ROMINPUT_H
#define KOVRELINJECTOR_ROMINPUT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec.h"
#include "patch.h"
#include "stream.h"

namespace kovrel {

class RomInput : public Source {
 public:
  // An archive, what a member unpacks to, or a converted dump larger than this is no
  // Mega Drive ROM, and is never unpacked or read further.
  static constexpr std::uint64_t kMaxSize = std::uint64_t{64} << 20;
  // The cartridge header's system field, which holds "SEGA" in every plain ROM.
  static constexpr std::size_t kSystemOffset = 0x100;
  static constexpr std::size_t kSystemSize = 16;
  static constexpr std::size_t kCopierHeaderSize = 512;
  static constexpr std::size_t kSmdBlockSize = 16384;
  // The cartridge header's checksum: the 16-bit sum of the big-endian words from kSummedFrom.
  static constexpr std::size_t kChecksumOffset = 0x18E;
  static constexpr std::size_t kSummedFrom = 0x200;

  enum class Container { none, zip, gzip };
  enum class Layout { plain, smd, byteSwapped, copierHeader };
  // What the layer reads the file as: a ROM, or a patch (its container undone, nothing else).
  enum class Role { rom, patch };

  struct Refusal {
    enum class Kind {
      none,
      readError,       // error
      otherArchive,    // detail: what it is, as "a 7-Zip archive"
      zipThroughPipe,  // a ZIP's directory is at its end, out of a pipe's reach
      damaged,         // damage, or Damage::none for an archive's own structure
      noRom,
      severalRoms,     // names
      encrypted,       // detail: the member
      method,          // detail: the member; method: the method's name
      tooLarge,        // detail: the member, or empty for the file itself
      tooManyMembers,  // a ZIP whose directory is past the reader's bound
      isPatch,         // a patch given as a ROM; method: its format's name
      otherSystem,     // detail: what the file is, as "a NES ROM"
      // Of the patch numbered `patch`; the kinds above may be about it too.
      notPatch,      // no patch of any known format
      otherPatch,    // method: the format's name, which is not applied
      wrongBase,     // made for another ROM: expected, actual
      patchDamaged,  // problem
    };
    Kind kind = Kind::none;
    std::string detail;
    std::string method;
    std::vector<std::string> names;
    Damage damage = Damage::none;
    int error = 0;
    int patch = -1;                         // which patch it is about; -1 for the ROM
    Container container = Container::none;  // the patch's, for a refusal of its container
    PatchOutcome::Problem problem = PatchOutcome::Problem::none;
    std::uint32_t expected = 0;
    std::uint32_t actual = 0;
    bool none() const { return kind == Kind::none; }
    static Refusal from(const ReadResult& failed);
    static Refusal readFailure(int error);
  };

  RomInput(Source& file, Codec& codec, Role role = Role::rom);
  RomInput(const RomInput&) = delete;
  RomInput& operator=(const RomInput&) = delete;
  ~RomInput() override;

  // Whether the file's content is a patch rather than a ROM, by the same rules as open() but
  // without checking an archive whole: a quick look.
  static bool isPatch(Source& file, Codec& codec);

  // A patch to apply to the plain ROM, after those added before it; `name` is how the user
  // gave it. Added before open().
  void addPatch(Source& file, std::string name);

  // Finds out what the file is, from its first bytes and, for a ZIP, its directory, and makes
  // ready to read the plain ROM. What is refused here is refused before any output exists.
  Refusal open();

  ReadResult read(unsigned char* dst, std::size_t capacity) override;
  // An archive's member is read to its end here, so that its CRC-32 and size are checked.
  ReadResult finish(std::uint64_t offset) override;

  Container container() const { return container_; }
  // The member's name in a ZIP, the original name a gzip file keeps (if any).
  const std::string& memberName() const { return memberName_; }
  Layout layout() const { return layout_; }
  // The plain ROM's size, once it is known: from the sizes the file gives, or once read.
  std::optional<std::uint64_t> plainSize() const;
  // The same, before any patch.
  std::optional<std::uint64_t> unpatchedSize() const {
    return isPatched_ ? std::optional<std::uint64_t>(unpatchedSize_) : plainSize();
  }

  // Whether the 16 bytes at `at` hold "SEGA".
  static bool hasSystemField(const unsigned char* at);

  struct AppliedPatch {
    std::string name;    // as the user gave it
    std::string member;  // where it came from a ZIP or a gzip file that keeps a name
    PatchFormat format = PatchFormat::none;
    bool checksBase = false;  // the format names the ROM it is made for, and it was this one
    std::uint32_t baseCrc = 0;
    std::uint32_t patchedCrc = 0;
  };
  const std::vector<AppliedPatch>& applied() const { return applied_; }
  const std::string& patchName(int patch) const {
    return patches_.at(static_cast<std::size_t>(patch)).name;
  }
  // For Role::patch: what its content is.
  PatchFormat patchFormat() const { return patchFormat_; }
  // A kind of cartridge that a Mega Drive emulator may not run, as "a 32X ROM"; else empty.
  const std::string& otherKind() const { return otherKind_; }

  struct HeaderChecksum {
    std::uint16_t given;
    std::uint16_t summed;
  };
  // For a ROM with a real cartridge header, once every byte of it has been read: the
  // checksum the header gives and the one its bytes sum to.
  std::optional<HeaderChecksum> headerChecksum() const;

 private:
  class Prefixed;
  class Range;
  class Checked;

  Refusal openZip();
  Refusal openGzip();
  // Sets up the unpacking of the member from its start; 0 or an errno.
  int startUnpacking(bool again);
  Refusal verify();
  Refusal readHead();
  Refusal identify();
  Refusal applyPatches();
  ReadResult readPlain(unsigned char* dst, std::size_t capacity);
  void sum(const unsigned char* data, std::size_t size, std::uint64_t at);
  void chooseLayout(std::optional<std::uint64_t> unpackedSize, Refusal& refusal);
  ReadResult readBlock();

  struct Patch {
    Source* file;
    std::string name;
  };

  Source& file_;
  Codec& codec_;
  Role role_;
  std::vector<Patch> patches_;
  std::vector<AppliedPatch> applied_;
  PatchFormat patchFormat_ = PatchFormat::none;
  std::string otherKind_;
  Bytes patched_;  // the patched ROM, handed out from memory
  bool isPatched_ = false;
  bool probing_ = false;
  std::uint64_t unpatchedSize_ = 0;
  bool realHeader_ = false;
  std::uint64_t evenSum_ = 0;  // the bytes from kSummedFrom at even and at odd offsets
  std::uint64_t oddSum_ = 0;
  std::uint16_t givenSum_ = 0;
  Container container_ = Container::none;
  Layout layout_ = Layout::plain;
  std::string memberName_;
  std::vector<unsigned char> fileHead_;  // the file's first bytes, read to tell what it is
  std::vector<unsigned char> head_;      // the unpacked stream's, to tell its layout
  std::unique_ptr<Source> fileStream_;   // fileHead_, then the rest of the file
  std::unique_ptr<Source> range_;        // a ZIP member's packed data
  std::unique_ptr<Source> unpacker_;
  std::unique_ptr<Source> checked_;
  Source* unpacked_ = nullptr;      // the container's content, after head_
  std::unique_ptr<Source> stream_;  // head_, then *unpacked_
  std::optional<std::uint64_t> unpackedSize_;
  std::uint64_t packedOffset_ = 0;  // a ZIP member's data, and what the archive says of it
  std::uint64_t packedSize_ = 0;
  bool deflated_ = false;
  std::optional<std::uint32_t> crc_;
  std::vector<unsigned char> block_;  // a converted block, being handed out
  std::size_t blockAt_ = 0;
  std::uint64_t served_ = 0;  // plain bytes handed out
  bool headIsAll_ = false;    // the stream ended within head_
  bool ended_ = false;        // every plain byte has been handed out
};

}  // namespace kovrel

#endif
