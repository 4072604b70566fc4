// Writer for a bootable GameCube disc image around the DOL, for drive emulators, burned discs
// and the loaders that list disc images: the disc header, bi2, our apploader, a file system
// table holding the DOL and a banner, then the DOL itself, front to back in one pass. The DOL
// comes through this sink unchanged, so the image holds what a .dol name would have given.
#ifndef KOVRELINJECTOR_DISCIMAGE_H
#define KOVRELINJECTOR_DISCIMAGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rom/rominput.h"
#include "rom/stream.h"

namespace kovrel {

// The console the disc is for: a console boots only discs of its own region.
enum class Region { usa, europe, japan };

// "usa", "europe" or "japan", in any case; also "us", "ntsc-u", "eu", "pal", "jp", "ntsc-j".
std::optional<Region> regionNamed(std::string_view name);

// The next character of UTF-8 `text` from `at`, moving past it; 0xFFFD for a byte that
// begins none.
char32_t nextCharacter(std::string_view text, std::size_t& at);

// Whether the output name asks for a disc image: it ends in .iso or .gcm, in any case.
bool namesDiscImage(std::string_view name);

class DiscImage : public Sink {
 public:
  static constexpr std::size_t kIdSize = 6;
  // Of the plain ROM, what the game ID is made from: its header and what follows, all that
  // every front end has before the ROM is read.
  static constexpr std::size_t kIdentifiedSize = 0x4000;
  // Shifted by whole 64 KiB, the DOL is copied and written as fast as in a file of its own;
  // at 32 KiB it was measured 3 % slower.
  static constexpr std::uint64_t kDolAlign = 0x10000;
  static constexpr std::uint64_t kMaxSize = 0xFFFFFFFF;  // the disc's offsets are 32-bit
  // Where the console puts our apploader: it loads no DOL that reaches above it.
  static constexpr std::uint32_t kApploaderBase = 0x81200000;

  struct Identity {
    std::array<char, kIdSize> id{};  // the game code, the region's letter in it, the maker code
    std::string name;                // the game's name, as the loaders show it
    Region region = Region::usa;
    std::vector<unsigned char> picture;  // the banner's picture, where not the name's alone
    std::string maker;                   // the banner's maker: the header's, else Kovrel
    std::string description;             // the console and the file name's tags, where it has them
  };

  // A file name in the form collections give (`Sonic The Hedgehog (USA, Europe) (Rev 1)`): the
  // title before the tags, and the tags; nothing for a name of another form.
  struct CollectionName {
    std::string title;
    std::vector<std::string> tags;
  };
  static std::optional<CollectionName> collectionName(std::string_view stem);

  // From the opened ROM, before it is read: the ID from the CRC-32 of its first
  // kIdentifiedSize bytes; the name from a file name of a collection's form, else from the
  // header, else the file's name; the maker from the header's copyright field. `stem` is the
  // file's name as the run's plan gives it (stemOf), without its folders and extensions.
  static Identity identify(const RomInput& rom, std::string_view stem, Region region);

  // The identity a run gives the image, where the output's name asks for one.
  static std::optional<Identity> forOutput(std::string_view outname, const RomInput& rom,
                                           std::string_view stem, Region region) {
    return namesDiscImage(outname) ? std::optional<Identity>(identify(rom, stem, region))
                                   : std::nullopt;
  }

  DiscImage(Sink& outfile, Identity identity);

  // Everything that precedes the DOL, once its size is known; then the DOL is written here.
  Result writeFront(std::uint64_t dolSize);
  Result write(const unsigned char* src, std::size_t size) override {
    return outfile_.write(src, size);
  }
  Result writeRepeated(const unsigned char* block, std::size_t size, std::uint64_t count) override {
    return outfile_.writeRepeated(block, size, count);
  }
  std::uint64_t transferFrom(Source& source, std::uint64_t size) override {
    return outfile_.transferFrom(source, size);
  }

  // Where the DOL begins in the image.
  static std::uint64_t dolOffset();

  // The disc's opening.bnr, as the image holds it: also the file Swiss shows beside a DOL.
  static constexpr std::size_t kBannerSize = 0x1960;
  static std::vector<unsigned char> bannerFile(const Identity& identity);

 private:
  std::vector<unsigned char> front(std::uint32_t dolSize) const;

  Sink& outfile_;
  Identity identity_;
};

}  // namespace kovrel

#endif
