// The ROM layer: what stands between the file the user named and the ROM area. It yields
// the plain ROM inside whatever the file is: the file itself, the one ROM of a ZIP archive,
// a gzip file's content, and any of those with a copier's layout undone and the user's
// patches applied. It also tells files of other systems apart. Every front end reads the ROM
// through it, so all of them take the same decisions. It only assembles the stages, each in
// a file of its own: the container, the copier layout, what the file is, and the patches.
#ifndef KOVRELINJECTOR_ROMINPUT_H
#define KOVRELINJECTOR_ROMINPUT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rom/cartridgeheader.h"
#include "rom/codec.h"
#include "rom/container.h"
#include "rom/copierlayout.h"
#include "rom/patch/patch.h"
#include "rom/romkind.h"
#include "rom/romrefusal.h"
#include "rom/stream.h"

namespace kovrel {

class RomInput : public Source {
 public:
  static constexpr std::uint64_t kMaxSize = kMaxRomSize;
  static constexpr std::size_t kSystemOffset = CartridgeHeader::kSystemOffset;
  static constexpr std::size_t kSystemSize = CartridgeHeader::kSystemSize;
  static constexpr std::size_t kCopierHeaderSize = CopierLayout::kCopierHeaderSize;
  static constexpr std::size_t kSmdBlockSize = CopierLayout::kSmdBlockSize;
  // The cartridge header's checksum: the 16-bit sum of the big-endian words from kSummedFrom.
  static constexpr std::size_t kChecksumOffset = 0x18E;
  static constexpr std::size_t kSummedFrom = 0x200;
  // The cartridge header's two names of the game, for Japan and for elsewhere.
  static constexpr std::size_t kDomesticTitleOffset = 0x120;
  static constexpr std::size_t kOverseasTitleOffset = 0x150;
  static constexpr std::size_t kTitleSize = 48;

  using Container = kovrel::Container;
  using Layout = kovrel::Layout;
  using Refusal = RomRefusal;
  // What the layer reads the file as: a ROM, or a patch (its container undone, nothing else).
  enum class Role { rom, patch };

  RomInput(Source& file, Codec& codec, Role role = Role::rom);
  RomInput(const RomInput&) = delete;
  RomInput& operator=(const RomInput&) = delete;
  ~RomInput() override;

  // Whether the file's content is a patch rather than a ROM, by the same rules as open() but
  // without checking an archive whole: a quick look.
  static bool isPatch(Source& file, Codec& codec);
  // Whether the file's content holds a Mega Drive header once its container and copier layout
  // are undone, by the same quick look.
  static bool holdsRomHeader(Source& file, Codec& codec);

  // How the user named the file: a name that says it is an archive must be borne out by the
  // content. Set before open().
  void setFileName(std::string_view name) { named_ = namedAs(name); }

  // With `fix`, the plain ROM, patched, gets the right checksum in its header: the two bytes
  // at kChecksumOffset set to the sum of its words from kSummedFrom. Set before open().
  void setFixChecksum(bool fix) { fixChecksum_ = fix; }
  struct ChecksumFix {
    enum class Outcome { none, mended, right, tooShort, noHeader };
    Outcome outcome = Outcome::none;
    std::uint16_t was = 0;
    std::uint16_t now = 0;
  };
  const ChecksumFix& checksumFix() const { return checksumFix_; }

  // A patch to apply to the plain ROM, after those added before it; `name` is how the user
  // gave it. Added before open().
  void addPatch(Source& file, std::string name);

  // Finds out what the file is, from its first bytes and, for a ZIP, its directory, and makes
  // ready to read the plain ROM, patched. What is refused here is refused before any output
  // exists; that includes a stage the machine has not the memory for (Kind::noMemory).
  Refusal open();

  ReadResult read(unsigned char* dst, std::size_t capacity) override;
  // The patched ROM is held, in memory or mapped, and handed out in place.
  std::optional<View> view(std::size_t capacity) override;
  // An archive's member is read to its end here, so that its CRC-32 and size are checked.
  ReadResult finish(std::uint64_t offset) override;

  Container container() const { return input_.kind(); }
  // The member's name in a ZIP, the original name a gzip file keeps (if any).
  const std::string& memberName() const { return input_.memberName(); }
  Layout layout() const { return layout_; }
  // The plain ROM's size, once it is known: from the sizes the file gives, or once read.
  std::optional<std::uint64_t> plainSize() const;
  // The same, before any patch.
  std::optional<std::uint64_t> unpatchedSize() const {
    return isPatched_ ? std::optional<std::uint64_t>(unpatchedSize_) : plainSize();
  }

  // Whether the 16 bytes at `at` hold "SEGA".
  static bool hasSystemField(const unsigned char* at) {
    return CartridgeHeader::hasSystemField(at);
  }

  struct AppliedPatch {
    std::string name;    // as the user gave it
    std::string member;  // where it came from a ZIP or a gzip file that keeps a name
    PatchFormat format = PatchFormat::none;
    bool checksBase = false;  // the format names the ROM it is made for, and it was this one
    std::uint32_t baseCrc = 0;
    std::uint32_t patchedCrc = 0;
    bool alreadyApplied = false;  // the ROM was the patch's target already, and is kept as it is
  };
  // An IPS patch's CRC-32s may only be known once the patched ROM is handed out; asked for
  // before, they take a pass.
  const std::vector<AppliedPatch>& applied() const;
  const std::string& patchName(int patch) const {
    return patches_.at(static_cast<std::size_t>(patch)).name;
  }
  // For Role::patch: what its content is.
  PatchFormat patchFormat() const { return patchFormat_; }
  // A kind of cartridge that a Mega Drive emulator may not run, as "a 32X ROM"; else empty.
  const std::string& otherKind() const { return otherKind_; }

  // The plain ROM's first bytes, patched, before any is read: up to `size` of them, as far as
  // the layer has looked (at least 16 KiB, one SMD block, where the ROM is that long).
  std::vector<unsigned char> plainHead(std::size_t size) const;
  // The CRC-32 of the same.
  std::uint32_t plainHeadCrc(std::size_t size) const;
  // The game's name in the cartridge header: the overseas one, else the domestic one, in
  // printable ASCII with runs of spaces made one; empty without a real header.
  std::string title() const;

  // Why a Mega Drive could not start the plain ROM, from its first bytes; nothing for a kind of
  // cartridge it is not made for (otherKind()).
  StartProblem startProblem() const;

  struct HeaderChecksum {
    std::uint16_t given;
    std::uint16_t summed;
  };
  // For a ROM with a real cartridge header, once every byte of it has been read: the
  // checksum the header gives and the one its bytes sum to.
  std::optional<HeaderChecksum> headerChecksum() const;

 private:
  Refusal openStages();
  // A ROM past the bound: unpacked to more than it, or larger as it is, out of no archive.
  Damage tooLarge() const;
  // The stages after the container, in order.
  Refusal readHead();
  Refusal identify();
  Refusal applyPatches();
  ReadResult readPlain(unsigned char* dst, std::size_t capacity);
  ReadResult readBlock();
  View handOut(std::size_t capacity);
  void checkHanded();
  // The patched ROM's bytes from `at`: `size` of them, or as many as a block where the overlay
  // meets them, laid over a copy in `room` (kBlockSize bytes).
  const unsigned char* patchedBytes(std::uint64_t at, std::size_t& size, unsigned char* room) const;
  // `crc` carried over the patched ROM from `from`.
  std::uint32_t patchedCrc(std::uint32_t crc, std::uint64_t from, unsigned char* room) const;
  ReadResult guard();
  // The deferred CRC-32s, from `patchedCrc`, that of the patched ROM.
  void settleCrcs(std::uint32_t patchedCrc) const;
  void sum(const unsigned char* data, std::size_t size, std::uint64_t at);

  struct Patch {
    Source* file;
    std::string name;
  };

  Codec& codec_;
  Role role_;
  NamedAs named_ = NamedAs::nothing;
  ContainerInput input_;
  std::vector<Patch> patches_;
  // The last one's CRC-32s may be found only as the patched ROM is handed out (crcsLater_).
  mutable std::vector<AppliedPatch> applied_;
  mutable bool crcsLater_ = false;
  PatchFormat patchFormat_ = PatchFormat::none;
  std::string otherKind_;
  bool fixChecksum_ = false;
  ChecksumFix checksumFix_;
  RomBuffer patched_;     // the patched ROM, handed out from memory or from the file's mapping
  PatchOverlay overlay_;  // the patch's changes, where they are kept beside the mapping
  std::vector<unsigned char> scratch_;  // a part of the ROM with the overlay laid over it
  bool isPatched_ = false;
  // A mapping's pages that no patch wrote are still the file's: once all of it is handed out,
  // the file is asked whether another program wrote it meanwhile. Where the CRC-32s are still
  // to be found (crcsLater_), what is handed out is taken into the patched ROM's, each part at
  // the next call, once the caller is done with it.
  std::uint32_t handedCrc_ = 0;                // of the first checked_ bytes
  const unsigned char* lastHanded_ = nullptr;  // where the bytes past checked_ were
  std::uint64_t checked_ = 0;
  bool guarded_ = false;  // the check is made
  bool probing_ = false;
  // What open() is doing, for the refusal of a stage the machine has not the memory for.
  Refusal::Task task_ = Refusal::Task::read;
  int taskPatch_ = -1;
  Container taskContainer_ = Container::none;
  std::uint64_t unpatchedSize_ = 0;
  bool realHeader_ = false;
  std::uint64_t evenSum_ = 0;  // the bytes from kSummedFrom at even and at odd offsets
  std::uint64_t oddSum_ = 0;
  std::uint16_t givenSum_ = 0;
  Layout layout_ = Layout::plain;
  std::vector<unsigned char> head_;   // the content's first bytes, to tell its layout
  std::unique_ptr<Source> stream_;    // head_, then the rest of the content
  std::vector<unsigned char> block_;  // a converted block, being handed out
  std::size_t blockAt_ = 0;
  std::uint64_t served_ = 0;  // plain bytes handed out
  bool headIsAll_ = false;    // the content ended within head_
  bool ended_ = false;        // every plain byte has been handed out
};

}  // namespace kovrel

#endif
