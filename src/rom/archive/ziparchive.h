// Reader for a ZIP archive's directory: enough to find the one ROM in it and where that
// member's data lies. Unpacking and checking the member is the ROM layer's.
#ifndef KOVRELINJECTOR_ZIPARCHIVE_H
#define KOVRELINJECTOR_ZIPARCHIVE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rom/stream.h"

namespace kovrel {

class ZipArchive {
 public:
  static constexpr std::uint32_t kLocalHeader = 0x04034b50;
  static constexpr std::uint32_t kEmptyArchive = 0x06054b50;  // an end record and nothing else
  static constexpr std::uint16_t kStored = 0;
  static constexpr std::uint16_t kDeflated = 8;
  static constexpr std::uint16_t kEncrypted = 1;  // flag bit 0, as every encryption sets it
  // A directory larger than this is no ROM's archive; it is never read into memory.
  static constexpr std::uint64_t kMaxDirectory = std::uint64_t{1} << 20;

  struct Member {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t packedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localOffset = 0;
  };

  enum class Problem {
    none,
    readError,
    damaged,
    noRom,
    severalRoms,
    tooManyMembers,  // a directory past kMaxDirectory
  };

  // `file` must be able to seek; it is `fileSize` bytes long.
  ZipArchive(Source& file, std::uint64_t fileSize) : file_(file), fileSize_(fileSize) {}

  // Reads the directory and picks the one member that is a ROM. With several, their names
  // are in `candidates`.
  Problem findRom(Member& rom, std::vector<std::string>& candidates);
  // Where `member`'s data starts, from its local header; its data must lie inside the file.
  Problem dataOffset(const Member& member, std::uint64_t& offset);
  int error() const { return error_; }  // for Problem::readError

  // The method's name, for saying which one is not supported.
  static std::string methodName(std::uint16_t method);

 private:
  Problem readAt(std::uint64_t offset, unsigned char* dst, std::size_t size);
  Problem readMembers(std::uint64_t offset, std::uint64_t size, std::uint64_t count,
                      std::vector<Member>& members);

  Source& file_;
  std::uint64_t fileSize_;
  int error_ = 0;
};

}  // namespace kovrel

#endif
