#include "image/discimage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

#include "image/banner.h"
#include "rom/bigendian.h"

namespace kovrel {

namespace {

// The apploader the console's boot code runs to load the DOL, built from gamecube/.
constexpr unsigned char kApploader[] = {
#include "apploader.inc"
};

// boot.bin
constexpr std::size_t kHeaderSize = 0x440;
constexpr std::size_t kMagicOffset = 0x1C;
constexpr std::uint32_t kMagic = 0xC2339F3D;
constexpr std::size_t kNameOffset = 0x20;
constexpr std::size_t kNameSize = 0x3E0;
constexpr std::size_t kDolOffsetField = 0x420;
constexpr std::size_t kFstOffsetField = 0x424;
constexpr std::size_t kFstSizeField = 0x428;
constexpr std::size_t kFstMaxSizeField = 0x42C;
// bi2.bin
constexpr std::size_t kBi2Offset = 0x440;
constexpr std::size_t kBi2Size = 0x2000;
constexpr std::size_t kMemorySizeField = kBi2Offset + 0x04;
constexpr std::uint32_t kMemorySize = 0x01800000;  // 24 MiB: a retail console's
constexpr std::size_t kCountryField = kBi2Offset + 0x18;
constexpr std::size_t kApploaderOffset = 0x2440;
static_assert(kBi2Offset == kHeaderSize && kApploaderOffset == kBi2Offset + kBi2Size,
              "boot.bin, bi2.bin and the apploader follow each other");
// The file system table: the root, then one entry per file, then their names.
constexpr std::size_t kFstEntrySize = 12;
constexpr std::string_view kDolFile = "boot.dol";
constexpr std::string_view kBannerFile = "opening.bnr";
// opening.bnr, BNR1: a 96 x 32 picture in RGB5A3, then the names and a description.
constexpr std::size_t kBannerSize = DiscImage::kBannerSize;
constexpr std::size_t kPictureOffset = 0x20;
constexpr std::size_t kShortName = 0x1820;
constexpr std::size_t kShortMaker = 0x1840;
constexpr std::size_t kLongName = 0x1860;
constexpr std::size_t kLongMaker = 0x18A0;
constexpr std::size_t kDescription = 0x18E0;
constexpr std::string_view kMaker = "Kovrel";
constexpr std::string_view kAbout = "A Mega Drive game in the Kovrel emulator.";

constexpr std::uint64_t alignUp(std::uint64_t at, std::uint64_t to) {
  return (at + to - 1) / to * to;
}

constexpr std::uint64_t kFstOffset = alignUp(kApploaderOffset + sizeof kApploader, 0x20);
constexpr std::uint64_t kFstSize = 3 * kFstEntrySize + kDolFile.size() + 1 + kBannerFile.size() + 1;
constexpr std::uint64_t kBannerOffset = alignUp(kFstOffset + kFstSize, 0x20);
constexpr std::uint64_t kDolOffset = alignUp(kBannerOffset + kBannerSize, DiscImage::kDolAlign);

void put32(std::vector<unsigned char>& bytes, std::uint64_t at, std::uint32_t value) {
  writeBe32(value, bytes.data() + at);
}

// Text in a field of `size` bytes that ends in at least one zero.
void putText(std::vector<unsigned char>& bytes, std::uint64_t at, std::string_view text,
             std::size_t size) {
  std::copy_n(text.begin(), std::min(text.size(), size - 1),
              bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Each region's name on the command line, its letter in the game ID and its code in bi2.
struct RegionFacts {
  Region region;
  std::string_view name;
  char letter;
  std::uint32_t country;
};
constexpr RegionFacts kRegions[] = {
    {Region::usa, "usa", 'E', 1},
    {Region::europe, "europe", 'P', 2},
    {Region::japan, "japan", 'J', 0},
};

const RegionFacts& factsOf(Region region) {
  return *std::find_if(std::begin(kRegions), std::end(kRegions),
                       [region](const RegionFacts& facts) { return facts.region == region; });
}

}  // namespace

char32_t nextCharacter(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  const std::size_t more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (lead < 0x80) {
    return lead;
  }
  if (lead < 0xC0 || lead >= 0xF8 || at + more > text.size()) {
    return 0xFFFD;
  }
  char32_t c = lead & (0x3F >> more);
  for (std::size_t i = 0; i < more; ++i) {
    const auto next = static_cast<unsigned char>(text[at]);
    if ((next & 0xC0) != 0x80) {
      return 0xFFFD;
    }
    c = c << 6 | (next & 0x3F);
    ++at;
  }
  return c;
}

namespace {

// One character in the encoding of the disc's region: Latin-1 outside Japan; Shift JIS in
// Japan, as far as it is plain to spell without a table (ASCII, the kana, the long vowel
// mark, the middle dot and the space). Any other is '?'.
std::string encoded(char32_t c, Region region) {
  if (c >= 0x20 && c < 0x7F) {
    return std::string(1, static_cast<char>(c));
  }
  if (region != Region::japan) {
    return c >= 0xA0 && c <= 0xFF ? std::string(1, static_cast<char>(c)) : "?";
  }
  const auto pair = [](unsigned code) {
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  };
  if (c >= 0x3041 && c <= 0x3093) {  // hiragana
    return pair(0x829F + static_cast<unsigned>(c - 0x3041));
  }
  if (c >= 0x30A1 && c <= 0x30F6) {  // katakana, around Shift JIS's hole at 0x7F
    const unsigned code = 0x8340 + static_cast<unsigned>(c - 0x30A1);
    return pair(code >= 0x837F ? code + 1 : code);
  }
  if (c == 0x30FC) {
    return pair(0x815B);
  }
  if (c == 0x30FB) {  // the middle dot that stands between the words of a name in katakana
    return pair(0x8145);
  }
  if (c == 0x3000) {
    return pair(0x8140);
  }
  if (c >= 0xFF61 && c <= 0xFF9F) {  // half-width katakana
    return std::string(1, static_cast<char>(0xA1 + (c - 0xFF61)));
  }
  return "?";
}

// `text` in the region's encoding, cut to `size` bytes on a character.
std::string fitted(std::string_view text, Region region, std::size_t size) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::string piece = encoded(nextCharacter(text, at), region);
    if (out.size() + piece.size() > size) {
      break;
    }
    out += piece;
  }
  return out;
}

// The header's copyright field, `(C)SEGA 1991.APR`: the maker is the word after (C).
constexpr std::size_t kCopyrightOffset = 0x110;
constexpr std::size_t kCopyrightSize = 16;

std::string makerOf(const std::vector<unsigned char>& head) {
  if (head.size() < kCopyrightOffset + kCopyrightSize) {
    return std::string(kMaker);
  }
  const std::string field(head.begin() + kCopyrightOffset,
                          head.begin() + kCopyrightOffset + kCopyrightSize);
  if (field.rfind("(C)", 0) != 0) {
    return std::string(kMaker);
  }
  std::string maker;
  for (std::size_t i = 3; i < field.size(); ++i) {
    const char c = field[i];
    if (c == ' ' || c == '.' || c == ',' || static_cast<unsigned char>(c) < 0x21 ||
        static_cast<unsigned char>(c) > 0x7E) {
      if (!maker.empty()) {
        break;
      }
      continue;
    }
    maker += c;
  }
  return maker.empty() ? std::string(kMaker) : maker;
}

}  // namespace

std::optional<Region> regionNamed(std::string_view name) {
  // In any case, as a disc's extension is taken.
  const auto same = [name](std::string_view known) {
    return name.size() == known.size() &&
           std::equal(name.begin(), name.end(), known.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           });
  };
  // As players write them: the consoles' video standards and the short country names too.
  static constexpr std::pair<std::string_view, Region> kOtherNames[] = {
      {"us", Region::usa},     {"ntsc-u", Region::usa}, {"eu", Region::europe},
      {"pal", Region::europe}, {"jp", Region::japan},   {"ntsc-j", Region::japan}};
  for (const RegionFacts& facts : kRegions) {
    if (same(facts.name)) {
      return facts.region;
    }
  }
  for (const auto& [other, region] : kOtherNames) {
    if (same(other)) {
      return region;
    }
  }
  return std::nullopt;
}

bool namesDiscImage(std::string_view name) {
  if (name.size() < 4) {
    return false;
  }
  std::string ending(name.substr(name.size() - 4));
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ending == ".iso" || ending == ".gcm";
}

DiscImage::Identity DiscImage::identify(const RomInput& rom, std::string_view stem, Region region) {
  // K, then four base-36 digits of the CRC: two in the game code, with the region's letter
  // after them, and two as the maker code. No licensed disc's game code begins with K.
  constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::uint32_t value = rom.plainHeadCrc(kIdentifiedSize) % (36U * 36U * 36U * 36U);
  std::array<char, 4> digits{};
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    *it = kDigits[value % 36];
    value /= 36;
  }
  Identity identity;
  identity.id = {'K', digits[0], digits[1], factsOf(region).letter, digits[2], digits[3]};
  const std::string title = rom.title();
  const std::optional<CollectionName> named = collectionName(stem);
  identity.name = named ? named->title : title.empty() ? std::string(stem) : title;
  identity.region = region;
  identity.maker = makerOf(rom.plainHead(kCopyrightOffset + kCopyrightSize));
  if (named) {
    // A middle dot, which Latin-1 has; Shift JIS has another, so Japan's discs take a dash.
    const std::string dot = region == Region::japan ? " - " : " \u00B7 ";
    identity.description = "Mega Drive";
    for (const std::string& tag : named->tags) {
      identity.description += dot + tag;
    }
  }
  return identity;
}

std::optional<DiscImage::CollectionName> DiscImage::collectionName(std::string_view stem) {
  const std::size_t open = stem.find(" (");
  if (open == std::string_view::npos || open == 0) {
    return std::nullopt;
  }
  CollectionName name{std::string(stem.substr(0, open)), {}};
  // Then nothing but groups in parentheses or brackets, a space between them; the flags in
  // brackets ([!], [h1]) are a dump's, not the game's.
  std::size_t at = open + 1;
  while (at < stem.size()) {
    const char closing = stem[at] == '(' ? ')' : stem[at] == '[' ? ']' : '\0';
    const std::size_t end = closing == '\0' ? std::string_view::npos : stem.find(closing, at);
    if (end == std::string_view::npos || end == at + 1) {
      return std::nullopt;
    }
    if (closing == ')') {
      name.tags.emplace_back(stem.substr(at + 1, end - at - 1));
    }
    at = end + 1;
    if (at < stem.size()) {
      if (stem[at] != ' ') {
        return std::nullopt;
      }
      ++at;
    }
  }
  return name.tags.empty() ? std::nullopt : std::optional<CollectionName>(std::move(name));
}

DiscImage::DiscImage(Sink& outfile, Identity identity)
    : outfile_(outfile), identity_(std::move(identity)) {}

std::uint64_t DiscImage::dolOffset() {
  return kDolOffset;
}

Result DiscImage::writeFront(std::uint64_t size) {
  if (size > kMaxSize - kDolOffset) {
    return {Status::writeError, EFBIG};
  }
  const std::vector<unsigned char> bytes = front(static_cast<std::uint32_t>(size));
  return outfile_.write(bytes.data(), bytes.size());
}

std::vector<unsigned char> DiscImage::front(std::uint32_t dolSize) const {
  std::vector<unsigned char> bytes(kDolOffset, 0);
  std::copy(identity_.id.begin(), identity_.id.end(), bytes.begin());
  put32(bytes, kMagicOffset, kMagic);
  const Region region = identity_.region;
  putText(bytes, kNameOffset, fitted(identity_.name, region, kNameSize - 1), kNameSize);
  put32(bytes, kDolOffsetField, static_cast<std::uint32_t>(kDolOffset));
  put32(bytes, kFstOffsetField, static_cast<std::uint32_t>(kFstOffset));
  put32(bytes, kFstSizeField, static_cast<std::uint32_t>(kFstSize));
  put32(bytes, kFstMaxSizeField, static_cast<std::uint32_t>(kFstSize));

  put32(bytes, kMemorySizeField, kMemorySize);
  put32(bytes, kCountryField, factsOf(identity_.region).country);

  std::copy(std::begin(kApploader), std::end(kApploader),
            bytes.begin() + static_cast<std::ptrdiff_t>(kApploaderOffset));

  // The root holds both files; each file's entry gives its name's offset, its offset and size.
  const std::uint64_t names = kFstOffset + 3 * kFstEntrySize;
  bytes[kFstOffset] = 1;
  put32(bytes, kFstOffset + 8, 3);
  const auto file = [&](int index, std::uint32_t nameAt, std::uint64_t at, std::uint32_t size) {
    const std::uint64_t entry = kFstOffset + static_cast<std::uint64_t>(index) * kFstEntrySize;
    put32(bytes, entry, nameAt);  // the top byte, 0, makes it a file
    put32(bytes, entry + 4, static_cast<std::uint32_t>(at));
    put32(bytes, entry + 8, size);
  };
  file(1, 0, kDolOffset, dolSize);
  file(2, static_cast<std::uint32_t>(kDolFile.size() + 1), kBannerOffset, kBannerSize);
  putText(bytes, names, kDolFile, kDolFile.size() + 1);
  putText(bytes, names + kDolFile.size() + 1, kBannerFile, kBannerFile.size() + 1);

  const std::vector<unsigned char> bnr = bannerFile(identity_);
  std::copy(bnr.begin(), bnr.end(), bytes.begin() + static_cast<std::ptrdiff_t>(kBannerOffset));
  return bytes;
}

std::vector<unsigned char> DiscImage::bannerFile(const Identity& identity) {
  std::vector<unsigned char> bytes(kBannerSize, 0);
  putText(bytes, 0, "BNR1", 5);
  const std::vector<unsigned char> picture = identity.picture.size() == banner::kPictureSize
                                                 ? identity.picture
                                                 : banner::picture(identity.name, identity.region);
  std::copy(picture.begin(), picture.end(),
            bytes.begin() + static_cast<std::ptrdiff_t>(kPictureOffset));
  // Each field in the region's encoding, cut on a character, with its closing NUL.
  const Region region = identity.region;
  const auto field = [&](std::size_t at, std::string_view text, std::size_t size) {
    putText(bytes, at, fitted(text, region, size - 1), size);
  };
  const std::string_view maker = identity.maker.empty() ? kMaker : identity.maker;
  field(kShortName, identity.name, 0x20);
  field(kShortMaker, maker, 0x20);
  field(kLongName, identity.name, 0x40);
  field(kLongMaker, maker, 0x40);
  field(kDescription, identity.description.empty() ? kAbout : identity.description, 0x80);
  return bytes;
}

}  // namespace kovrel
