// The web page's driver: the same run as the command line's, over the files the page has
// already read and the name typed in its field. The page keeps the bytes; this module reads
// them in blocks and hands the image back in pieces, so no input or image is copied whole
// into its memory. Only this file and the page know of each other.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/banner.h"
#include "image/datafile.h"
#include "image/discimage.h"
#include "image/injection.h"
#include "image/outputimage.h"
#include "image/outputname.h"
#include "image/pngreader.h"
#include "image/zipwriter.h"
#include "rom/codec.h"
#include "rom/crc32.h"
#include "rom/rominput.h"
#include "run/artfinder.h"
#include "run/batchplan.h"
#include "run/messages.h"
#include "run/namequoting.h"

namespace {

using kovrel::Failure;
using kovrel::Result;
using kovrel::Stage;
using kovrel::Status;
namespace messages = kovrel::messages;

// The page's inputs and texts, as page.js numbers them: the ROM's patches, in order, follow.
constexpr int kDataFile = 0;
constexpr int kRom = 1;
constexpr int kFirstPatch = 2;
constexpr int kNameField = 0;
constexpr int kRomName = 1;

enum InputState { kAbsent = 0, kRead = 1, kUnreadable = 2 };
constexpr int kOutput = 1;
constexpr int kError = 2;

// clang-format off
EM_JS(int, inputState, (int input), {
  const held = Module.inputs[input];
  return held == null ? 0 : held instanceof Uint8Array ? 1 : 2;
});
EM_JS(std::size_t, inputRead,
      (int input, double offset, unsigned char* dst, std::size_t capacity), {
  const held = Module.inputs[input];
  const end = Math.min(offset + capacity, held.length);
  const piece = held.subarray(Math.min(offset, end), end);
  HEAPU8.set(piece, dst);
  return piece.length;
});
// The input's bytes themselves go into the image, as a view: they are copied once, into
// the download.
EM_JS(double, inputToImage, (int input, double offset, double size), {
  const held = Module.inputs[input];
  const end = Math.min(offset + size, held.length);
  if (end <= offset) {
    return 0;
  }
  Module.image.push(held.subarray(offset, end));
  return end - offset;
});
EM_JS(double, inputSize, (int input), { return Module.sizes[input]; });
EM_JS(int, inputCount, (), { return Module.inputs.length; });
// The browser unpacks asynchronously, so a run that needs it hands the packed bytes to the
// page, which unpacks them and runs again with the result. A run unpacks in the same order
// each time (the ROM's archive, then each patch's), so each unpacking has its slot.
EM_JS(int, unpackedState, (int slot), {
  return Module.unpacked[slot] == null ? 0 : 1;
});
// Begun before the first piece, so that packed bytes of none are unpacked (and found damaged)
// as any others are.
// The plan looks into many files at once: there, each slot's packed bytes are kept apart, in
// Module.packs.
EM_JS(void, packedBegin, (int slot, int format), {
  Module.packedSlot = slot;
  Module.packedFormat = format;
  Module.packedCrc = 0;
  if (Module.packs) {
    Module.packed = new Array();
    Module.packs[slot] = {format : format, pieces : Module.packed};
  }
});
EM_JS(void, packedWrite, (const unsigned char* src, std::size_t size, unsigned crc), {
  Module.packedCrc = crc >>> 0;
  Module.packed.push(HEAPU8.slice(src, src + size));
});
EM_JS(std::size_t, unpackedRead,
      (int slot, double offset, unsigned char* dst, std::size_t capacity), {
  const held = Module.unpacked[slot].bytes;
  const end = Math.min(offset + capacity, held.length);
  const piece = held.subarray(Math.min(offset, end), end);
  HEAPU8.set(piece, dst);
  return piece.length;
});
EM_JS(int, unpackedDamaged, (int slot), { return Module.unpacked[slot].damaged ? 1 : 0; });
// The picture for a disc's banner, as --banner gives it: its file's size, its bytes (those
// the page read of it) and its path, the one its lines name.
EM_JS(int, pictureState, (), {
  const held = Module.picture;
  return held == null ? 0 : held.bytes instanceof Uint8Array ? 1 : 2;
});
EM_JS(double, pictureSize, (), { return Module.picture.size; });
EM_JS(std::size_t, pictureRead, (unsigned char* dst, std::size_t capacity), {
  const piece = Module.picture.bytes.subarray(0, capacity);
  HEAPU8.set(piece, dst);
  return piece.length;
});
EM_JS(std::size_t, picturePathSize, (), {
  Module.encoded = new TextEncoder().encode(Module.picture.path);
  return Module.encoded.length;
});
// Whether the picture is the page's own field's, as --banner gives one, rather than the NAME.png
// the plan paired.
EM_JS(int, pictureIsBanner, (), { return Module.picture.banner ? 1 : 0; });
// Whether a folder's ROMs are made into disc images, as --disc makes them.
EM_JS(int, discChosen, (), { return Module.disc ? 1 : 0; });
// Whether each ROM is made into a DOL with its banner beside it, as --swiss makes them.
EM_JS(int, swissChosen, (), { return Module.swiss ? 1 : 0; });
// The banner a Swiss DOL takes: its own file, beside the DOL's.
EM_JS(void, bannerWrite, (const unsigned char* src, std::size_t size), {
  Module.bannerFile = HEAPU8.slice(src, src + size);
});
// The banner's picture as the page shows it: straight RGBA, row by row.
EM_JS(void, reportPreview, (const unsigned char* src, std::size_t size), {
  Module.preview = HEAPU8.slice(src, src + size);
});
EM_JS(std::size_t, textSize, (int text), {
  Module.encoded = new TextEncoder().encode(Module.texts[text]);
  return Module.encoded.length;
});
// The console a disc image is for, as the page's choice names it.
EM_JS(std::size_t, regionSize, (), {
  Module.encoded = new TextEncoder().encode(Module.region || 'usa');
  return Module.encoded.length;
});
// Whether the header's checksum is to be mended, as --fix-checksum asks.
EM_JS(int, fixChecksumChosen, (), { return Module.fixChecksum ? 1 : 0; });
EM_JS(void, textCopy, (char* dst), {
  HEAPU8.set(Module.encoded, dst);
  Module.encoded = null;
});
EM_JS(void, imageWrite, (const unsigned char* src, std::size_t size, double count), {
  const piece = HEAPU8.slice(src, src + size);
  for (let i = 0; i < count; ++i) {
    Module.image.push(piece);
  }
});
// A piece deflated once (a chunk of the data file) goes into every member of the .zip as one
// blob the page holds, made the first time it is written.
EM_JS(void, pieceWrite, (int piece, const unsigned char* src, std::size_t size), {
  let blob = Module.zipPieces.get(piece);
  if (!blob) {
    blob = new Blob([HEAPU8.subarray(src, src + size)]);
    Module.zipPieces.set(piece, blob);
    Module.newPieces.push(blob);
  }
  Module.image.push(blob);
});
EM_JS(void, zipPiecesClear, (), {
  Module.zipPieces = new Map();
  Module.newPieces = new Array();
});
EM_JS(void, reportLine, (int stream, const char* text, std::size_t size), {
  const line = new TextDecoder().decode(HEAPU8.subarray(text, text + size));
  Module.lines.push({stream : stream, text : line});
});
EM_JS(void, reportRom, (double size, unsigned crc, const char* title, std::size_t titleSize), {
  Module.rom = {size : size, crc : crc >>> 0,
                title : new TextDecoder().decode(HEAPU8.subarray(title, title + titleSize))};
});
// Whether an earlier DOL of this run on the page has the name: the page keeps them as
// downloads, and one .zip cannot hold two of one name.
EM_JS(int, nameTaken, (const char* text, std::size_t size), {
  return Module.taken.includes(new TextDecoder().decode(HEAPU8.subarray(text, text + size))) ? 1
                                                                                              : 0;
});
EM_JS(void, reportName, (const char* text, std::size_t size), {
  Module.outputName = new TextDecoder().decode(HEAPU8.subarray(text, text + size));
});
// A folder's files for the batch plan, by their paths inside what was dropped or chosen, and
// the first bytes of those whose names do not say what they are, once the page has read them.
EM_JS(int, pathCount, (), { return Module.paths.length; });
EM_JS(std::size_t, pathSize, (int path), {
  Module.encoded = new TextEncoder().encode(Module.paths[path]);
  return Module.encoded.length;
});
EM_JS(int, givenCount, (), { return Module.given.length; });
EM_JS(std::size_t, givenSize, (int given), {
  Module.encoded = new TextEncoder().encode(Module.given[given]);
  return Module.encoded.length;
});
// The data file's path among them, where it is one of them: handed to the plan as the command
// line hands it the data file, to be passed over.
EM_JS(int, otherCount, (), { return Module.others.length; });
EM_JS(std::size_t, otherSize, (int other), {
  Module.encoded = new TextEncoder().encode(Module.others[other]);
  return Module.encoded.length;
});
EM_JS(void, planFromFolder, (int fromFolder), { Module.fromFolder = fromFolder !== 0; });
// Whether the picture field holds a picture, which NAME.png gives way to as to --banner's.
EM_JS(int, bannerChosen, (), { return Module.banner ? 1 : 0; });
EM_JS(int, headState, (int path), { return Module.heads[path] == null ? 0 : 1; });
// The file's size where its first bytes are all of it, or come with its last (an archive's
// directory is at its end): then it is read as a file, to its end and back. -1 otherwise.
EM_JS(double, headFileSize, (int path), {
  const held = Module.heads[path];
  return held.size == null ? -1 : held.size;
});
// What lies between the first bytes and the last reads as nothing.
EM_JS(std::size_t, headRead, (int path, double offset, unsigned char* dst, std::size_t capacity), {
  let held = Module.heads[path];
  if (offset >= held.length && held.tail && offset >= held.size - held.tail.length) {
    offset -= held.size - held.tail.length;
    held = held.tail;
  }
  const end = Math.min(offset + capacity, held.length);
  const piece = held.subarray(Math.min(offset, end), end);
  HEAPU8.set(piece, dst);
  return piece.length;
});
EM_JS(void, wantHead, (int path), { Module.wanted.push(path); });
// The plan, a piece at a time: a ROM (a path's number), a patch of the last ROM, its picture,
// its output's name, and the line for a file passed over.
EM_JS(void, planRom, (int path), {
  Module.plan.push({rom : path, patches : [], art : null, name : ""});
});
EM_JS(void, planPatch, (int path), { Module.plan[Module.plan.length - 1].patches.push(path); });
EM_JS(void, planArt, (int path), { Module.plan[Module.plan.length - 1].art = path; });
EM_JS(void, planName, (const char* text, std::size_t size), {
  Module.plan[Module.plan.length - 1].name =
      new TextDecoder().decode(HEAPU8.subarray(text, text + size));
});
// clang-format on

// The text the last of the *Size functions above encoded, of `size` bytes.
std::string encodedText(std::size_t size) {
  std::string value(size, '\0');
  textCopy(value.data());
  return value;
}

std::string text(int which) {
  return encodedText(textSize(which));
}

void say(int stream, const std::string& line) {
  reportLine(stream, line.data(), line.size());
}

// One of the page's inputs, or, for the plan, the first bytes of one of a folder's files.
class PageSource : public kovrel::Source {
 public:
  enum class Bytes { input, head };
  explicit PageSource(int input, Bytes bytes = Bytes::input) : input_(input), bytes_(bytes) {}
  kovrel::ReadResult read(unsigned char* dst, std::size_t capacity) override {
    const auto at = static_cast<double>(offset_);
    const std::size_t got = bytes_ == Bytes::head ? headRead(input_, at, dst, capacity)
                                                  : inputRead(input_, at, dst, capacity);
    offset_ += got;
    return {got, 0};
  }
  // A file's first bytes are read front to back, as from a pipe: the rest is not there.
  std::optional<std::uint64_t> size() override {
    if (bytes_ == Bytes::head) {
      const double known = headFileSize(input_);
      return known < 0 ? std::nullopt
                       : std::optional<std::uint64_t>(static_cast<std::uint64_t>(known));
    }
    return static_cast<std::uint64_t>(inputSize(input_));
  }
  int seekTo(std::uint64_t offset) override {
    if (bytes_ == Bytes::head && headFileSize(input_) < 0) {
      return ESPIPE;
    }
    offset_ = offset;
    return 0;
  }
  int input() const { return input_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t moveToImage(std::uint64_t size) {
    const auto moved = static_cast<std::uint64_t>(
        inputToImage(input_, static_cast<double>(offset_), static_cast<double>(size)));
    offset_ += moved;
    return moved;
  }

 private:
  int input_;
  Bytes bytes_;
  std::uint64_t offset_ = 0;
};

// What the page unpacked for the run before, or, the first time, the packed bytes handed
// over and the run stopped with kPending.
constexpr int kPending = EAGAIN;

// A look (`partial`) takes what the file's first bytes hold of the packed bytes: what it reads
// past them, as from a file cut short, ends them.
class PageUnpacked : public kovrel::Source {
 public:
  PageUnpacked(kovrel::Codec::Format format, kovrel::Source& packed, int slot, bool& pending,
               bool partial)
      : format_(format), packed_(packed), slot_(slot), pending_(pending), partial_(partial) {}
  kovrel::ReadResult read(unsigned char* dst, std::size_t capacity) override {
    if (unpackedState(slot_) == 0) {
      std::vector<unsigned char> block(kovrel::kBlockSize);
      std::uint32_t crc = 0;  // the page knows the same packed bytes again by it
      packedBegin(slot_, static_cast<int>(format_));
      for (;;) {
        const kovrel::ReadResult got = packed_.read(block.data(), block.size());
        if (got.failed() && !partial_) {
          return got;
        }
        if (got.size == 0 || got.failed()) {
          pending_ = true;
          return {0, kPending};
        }
        crc = kovrel::crc32Of(crc, block.data(), got.size);
        packedWrite(block.data(), got.size, crc);
      }
    }
    const std::size_t got = unpackedRead(slot_, static_cast<double>(offset_), dst, capacity);
    offset_ += got;
    if (got == 0 && capacity > 0 && unpackedDamaged(slot_) != 0) {
      return {0, 0, kovrel::Damage::unpack};
    }
    return {got, 0};
  }

 private:
  kovrel::Codec::Format format_;
  kovrel::Source& packed_;
  int slot_;
  bool& pending_;
  bool partial_;
  std::uint64_t offset_ = 0;
};

class PageCodec : public kovrel::Codec {
 public:
  PageCodec() = default;
  // Its unpackings numbered on from `firstSlot`: the plan's look at each file has slots of its
  // own.
  explicit PageCodec(int firstSlot) : slots_(firstSlot), looking_(true) {}
  std::uint32_t crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) override {
    return kovrel::crc32Of(crc, data, size);
  }
  std::unique_ptr<kovrel::Source> unpack(Format format, kovrel::Source& packed) override {
    return std::make_unique<PageUnpacked>(format, packed, slots_++, pending_, looking_);
  }
  // Whether something was handed to the page to unpack: what the layer made of its absence is
  // no answer, and the run is made again once the page has unpacked it.
  bool pending() const { return pending_; }

 private:
  int slots_ = 0;
  bool looking_ = false;
  bool pending_ = false;
};

// A ZipSink, so that the .zip's output below writes its bytes the same way.
class PageSink : public kovrel::ZipSink {
 public:
  Result write(const unsigned char* src, std::size_t size) override {
    imageWrite(src, size, 1);
    return {};
  }
  // One piece held many times over: the fill costs the page no memory.
  Result writeRepeated(const unsigned char* block, std::size_t size, std::uint64_t count) override {
    imageWrite(block, size, static_cast<double>(count));
    return {};
  }
  // The chunks never pass through this module's memory.
  std::uint64_t transferFrom(kovrel::Source& source, std::uint64_t size) override {
    auto* page = dynamic_cast<PageSource*>(&source);
    return page == nullptr ? 0 : page->moveToImage(size);
  }
};

// A codec that unpacks nothing, for the .zip's CRC-32s.
class LookingCodec : public kovrel::Codec {
  class Refused : public kovrel::Source {
   public:
    kovrel::ReadResult read(unsigned char* /*dst*/, std::size_t /*capacity*/) override {
      return {0, EIO};
    }
  };

 public:
  std::uint32_t crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) override {
    return kovrel::crc32Of(crc, data, size);
  }
  std::unique_ptr<kovrel::Source> unpack(Format /*format*/, kovrel::Source& /*packed*/) override {
    return std::make_unique<Refused>();
  }
};

// The .zip of a run of several DOLs: each member's bytes go to the page as the image's do, and
// the data file's chunks, deflated the first time they are met, as the page's one blob of each.
class PageZipSink : public PageSink {
 public:
  Result writePiece(const kovrel::DeflatedPiece& piece) override;
  int numberOf(const kovrel::DeflatedPiece& piece) {
    return numbers_.emplace(&piece, static_cast<int>(numbers_.size())).first->second;
  }

 private:
  std::map<const kovrel::DeflatedPiece*, int> numbers_;
};

kovrel::Result PageZipSink::writePiece(const kovrel::DeflatedPiece& piece) {
  pieceWrite(numberOf(piece), piece.bytes.data(), piece.bytes.size());
  return {};
}

// The data file's chunks by where they stand in it: the same in every member. A chunk is
// deflated in slices, each a piece of its own, so that the page can make them one at a time
// before the first member and stay responsive meanwhile.
class PageChunks : public kovrel::PieceCache {
 public:
  static constexpr std::uint64_t kSlice = std::uint64_t{256} << 10;

  explicit PageChunks(kovrel::Codec& codec) : codec_(codec) {}
  const kovrel::DeflatedPiece* find(kovrel::Source& source, std::uint64_t size) override {
    auto* page = dynamic_cast<PageSource*>(&source);
    if (page == nullptr || page->input() != kDataFile) {
      return nullptr;
    }
    const kovrel::DeflatedPiece* piece = make(page->offset(), std::min(size, kSlice));
    return piece != nullptr && piece->size <= size ? piece : nullptr;
  }
  void skip(kovrel::Source& source, const kovrel::DeflatedPiece& piece) override {
    auto& page = dynamic_cast<PageSource&>(source);
    page.seekTo(page.offset() + piece.size);
  }
  // The slices an image takes, where it takes them, found by making one with no ROM.
  void plan();
  // Makes the next slice planned: whether one was left to make.
  bool makeNext() {
    if (planned_.empty()) {
      return false;
    }
    make(planned_.back().first, planned_.back().second);
    planned_.pop_back();
    return true;
  }

 private:
  // The piece of `size` bytes at `offset`, made the first time; nullptr past the file's end.
  const kovrel::DeflatedPiece* make(std::uint64_t offset, std::uint64_t size) {
    auto found = pieces_.find(offset);
    if (found == pieces_.end()) {
      std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
      std::size_t got = 0;
      while (got < bytes.size()) {
        const std::size_t n = inputRead(kDataFile, static_cast<double>(offset + got),
                                        bytes.data() + got, bytes.size() - got);
        if (n == 0) {
          return nullptr;  // the file ends first: the reader meets that end itself
        }
        got += n;
      }
      found = pieces_.emplace(offset, kovrel::deflate(bytes.data(), bytes.size(), codec_)).first;
    }
    return &found->second;
  }

  kovrel::Codec& codec_;
  std::map<std::uint64_t, kovrel::DeflatedPiece> pieces_;  // by where each begins
  std::vector<std::pair<std::uint64_t, std::uint64_t>> planned_;
};

// Notes where an image would take its slices, and takes nothing else.
class SliceFinder : public kovrel::Sink {
 public:
  explicit SliceFinder(std::vector<std::pair<std::uint64_t, std::uint64_t>>& slices)
      : slices_(slices) {}
  Result write(const unsigned char* /*src*/, std::size_t /*size*/) override { return {}; }
  Result writeRepeated(const unsigned char* /*block*/, std::size_t /*size*/,
                       std::uint64_t /*count*/) override {
    return {};
  }
  std::uint64_t transferFrom(kovrel::Source& source, std::uint64_t size) override {
    auto* page = dynamic_cast<PageSource*>(&source);
    const auto fileSize = static_cast<std::uint64_t>(inputSize(kDataFile));
    const std::uint64_t left = page == nullptr ? 0 : fileSize - std::min(fileSize, page->offset());
    const std::uint64_t n = std::min({size, PageChunks::kSlice, left});
    if (n > 0) {
      slices_.emplace_back(page->offset(), n);
      page->seekTo(page->offset() + n);
    }
    return n;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>>& slices_;
};

void PageChunks::plan() {
  class NoRom : public kovrel::Source {
   public:
    kovrel::ReadResult read(unsigned char* /*dst*/, std::size_t /*capacity*/) override {
      return {};
    }
  };
  PageSource file(kDataFile);
  kovrel::DataFile datafile(file);
  NoRom rom;
  SliceFinder finder(planned_);
  if (datafile.present()) {
    kovrel::inject(datafile, rom, finder, nullptr);
  }
  std::reverse(planned_.begin(), planned_.end());  // made front to back
}

struct PageZip {
  LookingCodec codec;  // only its CRC-32 is used
  PageZipSink sink;
  PageChunks chunks{codec};
  kovrel::ZipWriter writer{sink, codec, &chunks};
  kovrel::DosTime time;
  bool planned = false;
  bool memberBegun = false;  // by the kovrel_create under way, and not yet ended or dropped
};
std::unique_ptr<PageZip> zip;

// What was dropped or chosen, as a tree of paths: a folder is what a path goes on below.
class PageFileTree : public kovrel::FileTree {
 public:
  PageFileTree() {
    for (int i = 0; i < pathCount(); ++i) {
      numbers_[encodedText(pathSize(i))] = i;
    }
  }
  kovrel::EntryType typeOf(const std::string& path) override {
    if (numbers_.count(path) != 0) {
      return kovrel::EntryType::regular;
    }
    const auto below = numbers_.lower_bound(path + "/");
    return below != numbers_.end() && below->first.rfind(path + "/", 0) == 0
               ? kovrel::EntryType::folder
               : kovrel::EntryType::missing;
  }
  int list(const std::string& folder, std::vector<kovrel::FolderEntry>& entries) override {
    const std::string prefix = folder + "/";
    std::string last;
    for (auto it = numbers_.lower_bound(prefix);
         it != numbers_.end() && it->first.rfind(prefix, 0) == 0; ++it) {
      const std::string rest = it->first.substr(prefix.size());
      const std::size_t slash = rest.find('/');
      const std::string name = rest.substr(0, slash);
      if (name != last) {
        entries.push_back({name, slash == std::string::npos ? kovrel::EntryType::regular
                                                            : kovrel::EntryType::folder});
        last = name;
      }
    }
    return 0;
  }
  bool holdsRom(const std::string& path) override {
    return look(path, [](kovrel::Source& head, kovrel::Codec& codec) {
      return kovrel::RomInput::holdsRomHeader(head, codec);
    });
  }
  bool holdsPatch(const std::string& path) override {
    return look(path, [](kovrel::Source& head, kovrel::Codec& codec) {
      return kovrel::RomInput::isPatch(head, codec);
    });
  }
  std::optional<FileId> idOf(const std::string& path) override {
    const auto found = numbers_.find(path);
    return found == numbers_.end() ? std::nullopt : std::optional<FileId>(FileId{0, found->second});
  }
  char separator() const override { return '/'; }

  int number(const std::string& path) const { return numbers_.at(path); }
  bool waiting() const { return waiting_; }

 private:
  // A file not read yet is asked for, and the plan made again once it has been.
  template <typename Look>
  bool look(const std::string& path, Look check) {
    const int i = number(path);
    if (headState(i) == 0) {
      wantHead(i);
      waiting_ = true;
      return false;
    }
    // As the command line looks into an archive to tell a patch from a ROM, the page unpacks
    // what the file's first bytes hold, and the plan is made again with it.
    constexpr int kSlotsEach = 4;  // an archive in an archive at most
    PageSource head(i, PageSource::Bytes::head);
    PageCodec codec(i * kSlotsEach);
    const bool found = check(head, codec);
    if (codec.pending()) {
      waiting_ = true;
      return false;
    }
    return found;
  }

  std::map<std::string, int> numbers_;
  bool waiting_ = false;
};

int fail(const std::string& line) {
  say(kOutput, line);
  return 1;
}

// The chosen ROM with its patches, as the ROM layer reads them.
struct PageRom {
  PageSource file{kRom};
  PageCodec codec;
  std::vector<std::unique_ptr<PageSource>> patches;
  kovrel::RomInput rom{file, codec};

  PageRom() {
    for (int input = kFirstPatch; input < inputCount(); ++input) {
      patches.push_back(std::make_unique<PageSource>(input));
      rom.addPatch(*patches.back(), text(input));
    }
  }
};

// Opens the ROM layer on the chosen ROM and its patches: 0, or 2 when the page must unpack
// first, or 1 with the reason in the lines.
int openRom(kovrel::RomInput& rom, const std::string& romName) {
  // A patch the page could not read is one the tool could not read.
  for (int input = kFirstPatch; input < inputCount(); ++input) {
    if (inputState(input) != kRead) {
      kovrel::RomInput::Refusal unread = kovrel::RomInput::Refusal::readFailure(EIO);
      unread.patch = input - kFirstPatch;
      return fail(messages::romRefusalLine(rom, unread, romName));
    }
  }
  rom.setFileName(romName);
  rom.setFixChecksum(fixChecksumChosen() != 0);
  if (const kovrel::RomInput::Refusal refusal = rom.open(); !refusal.none()) {
    if (refusal.kind == kovrel::RomInput::Refusal::Kind::readError && refusal.error == kPending) {
      return 2;
    }
    return fail(messages::romRefusalLine(rom, refusal, romName));
  }
  return 0;
}

// The disc's banner with the page's picture, drawn as --banner draws it: the line to say. A
// file larger than any picture was read only in part, and is refused as the tool refuses it.
std::string drawPagePicture(kovrel::Codec& codec, kovrel::DiscImage::Identity& disc) {
  const std::string path = encodedText(picturePathSize());
  const auto size = static_cast<std::uint64_t>(pictureSize());
  std::vector<unsigned char> bytes;
  int error = pictureState() == kRead ? 0 : EIO;
  if (error == 0 && size > kovrel::PngReader::kMaxFileSize) {
    error = EFBIG;
  } else if (error == 0) {
    try {
      bytes.resize(static_cast<std::size_t>(size));
      error = pictureRead(bytes.data(), bytes.size()) == bytes.size() ? 0 : EIO;
    } catch (const std::bad_alloc&) {
      error = ENOMEM;  // as the tool's: the disc is made with the name's banner
    }
  }
  return kovrel::drawPicture(codec, path, bytes, error, disc);
}

std::string stemOf(const std::string& romName) {
  return kovrel::stemOf(romName, '/');
}

kovrel::Region pageRegion() {
  return kovrel::regionNamed(encodedText(regionSize())).value_or(kovrel::Region::usa);
}

kovrel::DiscImage::Identity pageIdentity(const kovrel::RomInput& rom, const std::string& romName) {
  return kovrel::DiscImage::identify(rom, stemOf(romName), pageRegion());
}

// Swiss's banner beside the DOL the plan named NAME/default.dol.
std::string bannerNameOf(const std::string& dol) {
  return dol.substr(0, dol.rfind('/') + 1) + kovrel::kSwissBanner;
}

}  // namespace

// ROM `number` of the `count` the page has, or of none when it has none (count 1). 0 when
// the image is in Module.image and its name in Module.outputName; 1 otherwise; 2 when the page
// must unpack Module.packed first and call again; 3 when no ROM of the run can be made, as
// without a data file. The lines are in Module.lines. A disc image's banner shows
// Module.picture, where there is one.
// With `named`, the name field holds a name the plan made, taken whole rather than as a typed
// word.
// With `zipped`, the image is the next member of the .zip kovrel_zip_begin started, the
// member's bytes in Module.image.
namespace {

int create(int number, int count, int named, int zipped) {
  constexpr int kRunStops = 3;
  const std::string romName = text(kRomName);
  switch (inputState(kDataFile)) {
    case kAbsent:
      say(kOutput, std::string("Choose the data file ") + kovrel::DataFile::kName + " first.");
      return kRunStops;
    case kUnreadable:
      say(kOutput,
          messages::failureLine(Failure{Stage::header, {Status::readError, EIO}}, romName, {}));
      return kRunStops;
    default:
      break;
  }
  if (count > 1) {
    say(kOutput, messages::romHeading(static_cast<std::size_t>(number),
                                      static_cast<std::size_t>(count), romName));
  }
  switch (inputState(kRom)) {
    case kAbsent:
      return fail("Choose a Genesis/Mega Drive ROM file.");
    case kUnreadable:
      return fail(
          messages::failureLine(Failure{Stage::romArea, {Status::readError, EIO}}, romName, {}));
    default:
      break;
  }
  PageSource datafileStream(kDataFile);
  kovrel::DataFile datafile(datafileStream);
  PageRom chosen;
  kovrel::RomInput& rom = chosen.rom;
  if (const int opened = openRom(rom, romName); opened != 0) {
    return opened;
  }
  // As on the command line: the ROM is looked at before the name is asked for.
  std::string name;
  if (named != 0) {
    name = text(kNameField);
  } else {
    std::string unused;
    if (const kovrel::NameStatus status = kovrel::takeName(text(kNameField), name, &unused);
        status != kovrel::NameStatus::ok) {
      return fail(messages::nameLine(status));
    }
    // cppcheck-suppress knownConditionTrueFalse ; takeName fills it through its pointer
    if (!unused.empty()) {
      say(kError, messages::cutNameLine(name, unused));
    }
    // A download is one file: the browser would save a/b.dol as a_b.dol, and the line would
    // name a file that is nowhere.
    if (name.find_first_of("/\\") != std::string::npos) {
      return fail("The name " + kovrel::quoteName(name) +
                  " holds a folder; the page saves one file where the browser keeps downloads, "
                  "so give a file name alone.");
    }
  }
  if (nameTaken(name.data(), name.size()) != 0) {
    return fail(messages::madeEarlierLine(name));
  }
  // A DOL for Swiss takes the banner a disc of its ROM would carry.
  const bool swiss = swissChosen() != 0;
  std::optional<kovrel::DiscImage::Identity> disc =
      swiss ? pageIdentity(rom, romName)
            : kovrel::DiscImage::forOutput(name, rom, stemOf(romName), pageRegion());
  // A DOL has no banner: its picture is not looked at, as on the command line. Its line is
  // said with the ROM's notes, once the disc is made.
  std::vector<std::string> notes;
  if (disc && pictureState() != kAbsent) {
    notes.push_back(drawPagePicture(chosen.codec, *disc));
    if (chosen.codec.pending()) {
      return 2;
    }
  } else if (!disc && pictureState() != kAbsent && pictureIsBanner() != 0) {
    say(kError, messages::bannerNotAppliedLine());
  }
  PageSink image;
  kovrel::Injection done;
  kovrel::ZipWriter* archive = zipped != 0 && zip ? &zip->writer : nullptr;
  if (!datafile.present()) {
    // An empty file chosen as the data file: the header is cut short at its first byte.
    done.failure = Failure{Stage::header, {Status::truncated, 0}};
  } else if (archive == nullptr) {
    done = kovrel::inject(datafile, rom, image, disc && !swiss ? &*disc : nullptr);
  } else {
    // At most the data file, the ROM area and a disc's front: whether ZIP64 is needed from the
    // member's header on.
    const std::uint64_t expected = static_cast<std::uint64_t>(inputSize(kDataFile)) +
                                   kovrel::OutputImage::kRomAreaSize + (std::uint64_t{1} << 20);
    Result r = archive->beginMember(name, zip->time, expected);
    if (r.ok()) {
      zip->memberBegun = true;
      done = kovrel::inject(datafile, rom, archive->member(), disc && !swiss ? &*disc : nullptr);
      r = done.failure ? archive->dropMember() : archive->endMember();
      zip->memberBegun = false;
    }
    if (r.ok() && !done.failure && swiss) {
      const std::vector<unsigned char> bytes = kovrel::DiscImage::bannerFile(*disc);
      r = archive->beginMember(bannerNameOf(name), zip->time, bytes.size());
      if (r.ok()) {
        r = archive->member().write(bytes.data(), bytes.size());
        r = r.ok() ? archive->endMember() : r;
        if (!r.ok()) {
          archive->dropMember();
        }
      }
      if (!r.ok()) {
        archive->dropMember();  // the DOL goes with its banner
      }
    }
    if (!r.ok() && !done.failure) {
      done.failure = Failure{Stage::chunk2, r};
    }
  }
  for (std::string& note : messages::romNotes(rom, romName)) {
    notes.push_back(std::move(note));
  }
  if (swiss && !done.failure && archive == nullptr) {
    const std::vector<unsigned char> bytes = kovrel::DiscImage::bannerFile(*disc);
    bannerWrite(bytes.data(), bytes.size());
  }
  std::vector<messages::Line> said = messages::outcome(done, romName, name, notes);
  if (swiss && !done.failure) {
    said.back().text = messages::swissSuccessLine(name, bannerNameOf(name));
  }
  for (const messages::Line& line : said) {
    say(line.warning ? kError : kOutput, line.text);
  }
  if (done.failure) {
    return 1;
  }
  reportName(name.data(), name.size());
  return 0;
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE int kovrel_create(int number, int count, int named, int zipped) {
  try {
    return create(number, count, named, zipped);
  } catch (const std::bad_alloc&) {
    // As on the command line: this ROM is not made, and what it held is let go for the next;
    // its member, begun, leaves the .zip.
    if (zip && zip->memberBegun) {
      zip->writer.dropMember();
      zip->memberBegun = false;
    }
    say(kOutput,
        messages::makeNoMemoryLine(text(kRomName), kovrel::namesDiscImage(text(kNameField))));
    return 1;
  }
}

// The banner the one ROM's disc image (or Swiss DOL) would carry, as kovrel_create draws it,
// in Module.preview; returns as kovrel_create does.
namespace {

int preview() {
  const std::string romName = text(kRomName);
  PageRom chosen;
  if (const int opened = openRom(chosen.rom, romName); opened != 0) {
    return opened;
  }
  kovrel::DiscImage::Identity disc = pageIdentity(chosen.rom, romName);
  if (pictureState() != kAbsent) {
    drawPagePicture(chosen.codec, disc);
    if (chosen.codec.pending()) {
      return 2;
    }
  }
  namespace banner = kovrel::banner;
  const std::vector<unsigned char> tiles = disc.picture.size() == banner::kPictureSize
                                               ? disc.picture
                                               : banner::picture(disc.name, disc.region);
  // RGB5A3 in 4 x 4 tiles: opaque RGB555 where the top bit is set, else 3 bits of alpha and
  // RGB444.
  std::vector<unsigned char> rgba(banner::kWidth * banner::kHeight * 4);
  const auto widen = [](unsigned value, unsigned bits) {
    return static_cast<unsigned char>(bits == 5   ? (value << 3) | (value >> 2)
                                      : bits == 4 ? value * 17
                                                  : (value << 5) | (value << 2) | (value >> 1));
  };
  for (std::size_t i = 0; i < banner::kWidth * banner::kHeight; ++i) {
    const std::size_t tile = i / 16;
    const std::size_t x = tile % (banner::kWidth / 4) * 4 + i % 4;
    const std::size_t y = tile / (banner::kWidth / 4) * 4 + i % 16 / 4;
    const unsigned pixel = static_cast<unsigned>(tiles[2 * i] << 8 | tiles[2 * i + 1]);
    unsigned char* out = &rgba[(y * banner::kWidth + x) * 4];
    if ((pixel & 0x8000) != 0) {
      out[0] = widen(pixel >> 10 & 31, 5);
      out[1] = widen(pixel >> 5 & 31, 5);
      out[2] = widen(pixel & 31, 5);
      out[3] = 255;
    } else {
      out[0] = widen(pixel >> 8 & 15, 4);
      out[1] = widen(pixel >> 4 & 15, 4);
      out[2] = widen(pixel & 15, 4);
      out[3] = widen(pixel >> 12 & 7, 3);
    }
  }
  reportPreview(rgba.data(), rgba.size());
  return 0;
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE int kovrel_preview() {
  try {
    return preview();
  } catch (const std::bad_alloc&) {
    return 1;  // nothing is shown
  }
}

// What the page shows of a chosen ROM: the plain ROM's size, the CRC-32 of the part the ROM
// area takes, and the title from its header, in Module.rom; returns as kovrel_create does,
// with a line saying why where there is no such ROM.
namespace {

int describe() {
  const std::string romName = text(kRomName);
  PageRom chosen;
  kovrel::RomInput& rom = chosen.rom;
  PageCodec& codec = chosen.codec;
  if (const int opened = openRom(rom, romName); opened != 0) {
    return opened;
  }
  constexpr std::uint64_t kArea = kovrel::OutputImage::kRomAreaSize;
  std::vector<unsigned char> block(kovrel::kBlockSize);
  // Only a real cartridge header has a title to show.
  const std::string shown = rom.title();
  std::uint32_t crc = 0;
  std::uint64_t used = 0;
  kovrel::ReadResult got;
  do {
    got = rom.read(block.data(),
                   static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), kArea - used)));
    crc = codec.crc32(crc, block.data(), got.size);
    used += got.size;
  } while (!got.failed() && got.size > 0 && used < kArea);
  if (!got.failed() && used == kArea) {
    got = rom.finish(kArea);
  }
  if (got.failed()) {
    return fail(
        messages::failureLine(Failure{Stage::romArea, kovrel::readFailure(got)}, romName, {}));
  }
  reportRom(static_cast<double>(rom.plainSize().value_or(used)), crc, shown.data(), shown.size());
  return 0;
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE int kovrel_describe() {
  try {
    return describe();
  } catch (const std::bad_alloc&) {
    const std::string romName = text(kRomName);
    return fail(messages::noMemoryLine(kovrel::RomRefusal::Task::read, romName, false, romName));
  }
}

// The plan of the files chosen or dropped, as the command line plans its arguments with -r and
// -d: a folder taken whole, patches and pictures among named files told apart and given to
// their ROMs, the data file (Module.others) passed over, each output named as -d names it (a
// disc image's as --disc names it, where Module.disc asks for them), NAME.png giving way to the
// picture field's where Module.banner says it holds one. In Module.plan, with the
// lines for the files passed over in Module.lines (and the line for a plan of no ROM), and
// whether a folder was among them in Module.fromFolder. 0 when it is made; 2 when the page
// must read the first bytes of Module.wanted first and call again.
extern "C" EMSCRIPTEN_KEEPALIVE int kovrel_plan() {
  PageFileTree tree;
  std::vector<kovrel::GivenRom> given;
  given.reserve(static_cast<std::size_t>(givenCount()));
  for (int i = 0; i < givenCount(); ++i) {
    given.push_back({encodedText(givenSize(i)), {}});
  }
  kovrel::BatchOptions options;
  options.recursive = true;
  options.outputDir = std::string();
  options.disc = discChosen() != 0;
  options.swiss = swissChosen() != 0;
  options.banner = bannerChosen() != 0;
  std::vector<std::string> others;
  others.reserve(static_cast<std::size_t>(otherCount()));
  for (int i = 0; i < otherCount(); ++i) {
    others.push_back(encodedText(otherSize(i)));
  }
  kovrel::BatchPlan plan;
  try {
    plan = kovrel::planBatch(given, options, tree, others);
  } catch (const std::bad_alloc&) {
    say(kOutput, messages::planNoMemoryLine());  // and no ROM is planned
    return 0;
  }
  if (tree.waiting()) {
    return 2;
  }
  for (const kovrel::Skip& skip : plan.skipped) {
    const messages::Line line = messages::skipLine(skip);
    say(line.warning ? kError : kOutput, line.text);
  }
  for (const kovrel::PlannedRom& rom : plan.roms) {
    planRom(tree.number(rom.path));
    for (const std::string& patch : rom.patches) {
      planPatch(tree.number(patch));
    }
    if (!rom.art.empty()) {
      planArt(tree.number(rom.art));
    }
    planName(rom.output.data(), rom.output.size());
  }
  if (plan.roms.empty()) {
    say(kOutput, messages::noRomPlannedLine(plan));
  }
  planFromFolder(plan.fromFolder ? 1 : 0);
  return 0;
}

// A .zip for the DOLs that follow, its members dated `date` and `time` as MS-DOS dates them.
extern "C" EMSCRIPTEN_KEEPALIVE int kovrel_zip_begin(int date, int time) {
  zip = std::make_unique<PageZip>();
  zip->time.date = static_cast<std::uint16_t>(date);
  zip->time.time = static_cast<std::uint16_t>(time);
  zipPiecesClear();
  return 0;
}

// Deflates the next slice of the data file's chunks that every member takes: 1 while some
// were left, 0 once all are made. The page calls it until then, between its own work.
extern "C" EMSCRIPTEN_KEEPALIVE int kovrel_zip_prepare() {
  if (!zip) {
    return 0;
  }
  try {
    if (!zip->planned) {
      zip->chunks.plan();
      zip->planned = true;
    }
    return zip->chunks.makeNext() ? 1 : 0;
  } catch (const std::bad_alloc&) {
    // The pieces not made are made as a member first needs them, or its bytes are stored.
    return 0;
  }
}

// The last member made is taken out again: the page could not keep its bytes.
extern "C" EMSCRIPTEN_KEEPALIVE int kovrel_zip_drop() {
  return zip && zip->writer.dropMember().ok() ? 0 : 1;
}

// The .zip's directory and end records, in Module.image; the .zip is done with.
extern "C" EMSCRIPTEN_KEEPALIVE int kovrel_zip_end() {
  int status = 1;
  try {
    status = zip && zip->writer.finish().ok() ? 0 : 1;
  } catch (const std::bad_alloc&) {
    status = 1;  // a .zip without its directory is none: the page says it could not be kept
  }
  zip.reset();
  zipPiecesClear();
  return status;
}

// The counter a run of several shows before ROM `number` of `count`, as the terminal's.
extern "C" EMSCRIPTEN_KEEPALIVE int kovrel_progress(int number, int count) {
  say(kOutput,
      messages::progressText(static_cast<std::size_t>(number), static_cast<std::size_t>(count)));
  return 0;
}

// The batch's last line, for `made` of the plan's ROMs (disc images where `kinds` is 1, Swiss's
// DOLs where it is 2); the ROMs not made are Module.given.
// The page takes a folder's folders always, and a browser hands over no links: what it
// skipped are files.
extern "C" EMSCRIPTEN_KEEPALIVE int kovrel_summary(int made, int taken, int skipped, int kinds) {
  std::vector<std::string> refused;
  refused.reserve(static_cast<std::size_t>(givenCount()));
  for (int i = 0; i < givenCount(); ++i) {
    refused.push_back(encodedText(givenSize(i)));
  }
  say(kOutput,
      messages::summaryLine(static_cast<std::size_t>(made), static_cast<std::size_t>(taken),
                            refused, {static_cast<std::size_t>(skipped), 0}, std::nullopt,
                            kinds == 2   ? messages::OutputKinds::swiss
                            : kinds == 1 ? messages::OutputKinds::discs
                                         : messages::OutputKinds::dols));
  return 0;
}
