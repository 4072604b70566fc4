// Reader for a 7-Zip archive's header: enough to find the one ROM in it, which solid block
// (folder) holds it and where, and to unpack that block from its start. Checking the member is
// the ROM layer's.
#ifndef KOVRELINJECTOR_SEVENZIPARCHIVE_H
#define KOVRELINJECTOR_SEVENZIPARCHIVE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rom/codec.h"
#include "rom/stream.h"

namespace kovrel {

class SevenZipArchive {
 public:
  static constexpr std::size_t kSignatureHeaderSize = 32;
  // A header larger than this, packed or not, is no ROM's archive; it is never read into memory.
  static constexpr std::uint64_t kMaxHeader = std::uint64_t{1} << 20;

  struct Folder {
    std::vector<std::vector<unsigned char>> coders;  // the method IDs
    std::vector<unsigned char> properties;           // the one coder's, where it is alone
    bool simple = false;  // one coder, one stream in and out: the only shape unpacked here
    std::uint64_t packedOffset = 0;  // in the file
    std::uint64_t packedSize = 0;
    std::uint64_t unpackedSize = 0;
    std::optional<std::uint32_t> crc;
  };

  struct Member {
    std::string name;  // UTF-8
    std::size_t folder = 0;
    std::uint64_t offset = 0;  // in the folder's unpacked stream
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc;
  };

  enum class Problem {
    none,
    readError,
    damaged,
    noRom,
    severalRoms,
    tooManyMembers,  // a header past kMaxHeader
    password,        // encrypted data or an encrypted header
    method,          // a coder not unpacked here: methodName() says which
    tooLarge,        // the member lies past 64 MiB of its block, or needs a larger window
  };

  // `file` must be able to seek; it is `fileSize` bytes long.
  SevenZipArchive(Source& file, std::uint64_t fileSize, Codec& codec);
  SevenZipArchive(const SevenZipArchive&) = delete;
  SevenZipArchive& operator=(const SevenZipArchive&) = delete;
  ~SevenZipArchive();

  // Reads the header and picks the one member that is a ROM, in a block this reader can
  // unpack. With several, their names are in `candidates`.
  Problem findRom(Member& rom, std::vector<std::string>& candidates);
  const Folder& folder(std::size_t index) const { return folders_.at(index); }
  // What the decoder needs of a folder whose one coder is LZMA or LZMA2; nothing for Copy.
  static std::optional<LzmaDecoder::Setup> lzmaSetup(const Folder& folder);
  int error() const { return error_; }                       // for Problem::readError
  const std::string& methodName() const { return method_; }  // for Problem::method
  // For Problem::method: the coder packs the header itself, so no member is known.
  bool methodPacksHeader() const { return methodPacksHeader_; }

  // The folder's unpacked stream from its start, read from the file; nullptr with the reason
  // in error() where the file cannot be sought.
  class FolderStream;
  std::unique_ptr<FolderStream> open(const Folder& folder);

 private:
  class HeaderReader;
  Problem readAt(std::uint64_t offset, unsigned char* dst, std::size_t size);
  Problem readHeader(std::vector<unsigned char>& header, int depth);
  Problem parseHeader(const std::vector<unsigned char>& header, std::vector<Member>& members);
  // Whether the folder can be unpacked here; the problem if not.
  Problem check(const Folder& folder);

  Source& file_;
  std::uint64_t fileSize_;
  Codec& codec_;
  std::vector<Folder> folders_;
  int error_ = 0;
  std::string method_;
  bool methodPacksHeader_ = false;
};

// A folder's packed bytes through its coder.
class SevenZipArchive::FolderStream : public Source {
 public:
  FolderStream(Source& file, const Folder& folder);
  ~FolderStream() override;
  ReadResult read(unsigned char* dst, std::size_t capacity) override;
  // Every byte the stream gave, from its first, while its decoder still holds them all.
  const unsigned char* history(std::uint64_t& size) const;

 private:
  std::unique_ptr<Slice> range_;
  std::unique_ptr<LzmaDecoder> decoder_;
};

}  // namespace kovrel

#endif
