// The ROM layer's first stage: what holds the content of a file (the file itself, a ZIP
// archive's one member, a gzip file's content), and that content as a Source, checked as the
// archive promises. The same stage reads a ROM and a patch.
#ifndef KOVRELINJECTOR_CONTAINER_H
#define KOVRELINJECTOR_CONTAINER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rom/archive/sevenziparchive.h"
#include "rom/codec.h"
#include "rom/romrefusal.h"
#include "rom/stream.h"

namespace kovrel {

// What a file's name says holds its content, by its last extension, in any case: an archive
// the layer unpacks, one it refuses, or nothing, where the content alone decides.
enum class NamedAs {
  nothing,
  zip,
  sevenZip,
  gzip,
  rar,
  xz,
  bzip2,
  zstd,
  lz4,
  tar,
  lzip,
  compress,
  lzma
};
NamedAs namedAs(std::string_view name);
// How the line says what the name promised: "a ZIP archive".
const char* namedAsText(NamedAs named);

// What a file's first bytes say holds its content: an archive the layer unpacks
// (`unpacked`), or one it refuses (`unpacked` none). `what` names either, as "an xz file";
// nullptr where the bytes are no archive's. The same rule tells a file on disk and what
// comes out of an archive, which is never unpacked again.
struct Packing {
  Container unpacked = Container::none;
  const char* what = nullptr;
};
Packing packingOf(const std::vector<unsigned char>& head);

// `head`, then `rest`.
class PrefixedSource : public Source {
 public:
  PrefixedSource(const std::vector<unsigned char>& head, Source& rest) : head_(head), rest_(rest) {}
  ReadResult read(unsigned char* dst, std::size_t capacity) override;
  ReadResult finish(std::uint64_t offset) override;

 private:
  const std::vector<unsigned char>& head_;
  std::size_t at_ = 0;
  Source& rest_;
};

class ContainerInput : public Source {
 public:
  ContainerInput(Source& file, Codec& codec);
  ContainerInput(const ContainerInput&) = delete;
  ContainerInput& operator=(const ContainerInput&) = delete;
  ~ContainerInput() override;

  // Reads the file's first `headSize` bytes, tells what holds the content, and makes ready to
  // read it from its start. With `check`, an archive in a file that can be read twice is
  // unpacked and checked whole here, so that its damage is refused before any output exists.
  // A file `named` as an archive must be one: a damaged one is never taken for a plain ROM.
  RomRefusal open(std::size_t headSize, bool check, NamedAs named = NamedAs::nothing);

  ReadResult read(unsigned char* dst, std::size_t capacity) override {
    return content_->read(dst, capacity);
  }
  ReadResult finish(std::uint64_t offset) override { return content_->finish(offset); }

  Container kind() const { return kind_; }
  // The member's name in an archive, the original name a gzip file keeps (if any).
  const std::string& memberName() const { return memberName_; }
  // The content's size, where the file or the archive gives it.
  std::optional<std::uint64_t> contentSize() const { return contentSize_; }
  // The CRC-32 the archive gives for the content, which reading it to its end checks.
  std::optional<std::uint32_t> checkedCrc() const { return crc_; }
  // The file's first bytes, as open() read them.
  const std::vector<unsigned char>& fileHead() const { return fileHead_; }
  // For the file itself, once its first bytes have been handed out: reads it again from its
  // start, straight from the file. 0, or an errno where it cannot.
  int restart();
  // For the file itself: the whole of it mapped (see Source::mapPrivately), or nullptr.
  std::unique_ptr<Mapping> mapFile(std::uint64_t bound) {
    return kind_ == Container::none ? file_.mapPrivately(bound) : nullptr;
  }

 private:
  class Checked;

  RomRefusal openZip();
  RomRefusal openGzip();
  RomRefusal openSevenZip();
  // An archive's size, or why it is refused before its directory is read.
  RomRefusal archiveSize(std::uint64_t& size);
  // Sets up the unpacking of the member from its start; 0 or an errno.
  int startUnpacking(bool again);
  RomRefusal verify();

  Source& file_;
  Codec& codec_;
  Container kind_ = Container::none;
  std::string memberName_;
  std::vector<unsigned char> fileHead_;
  std::unique_ptr<Source> fileStream_;  // fileHead_, then the rest of the file
  std::unique_ptr<Source> range_;       // a ZIP member's packed data
  std::unique_ptr<SevenZipArchive> sevenZip_;
  std::unique_ptr<SevenZipArchive::FolderStream> folder_;  // a 7-Zip member's solid block
  std::unique_ptr<Source> member_;                         // the member within it
  std::size_t folderIndex_ = 0;
  std::uint64_t memberOffset_ = 0;
  std::unique_ptr<Source> unpacker_;
  std::unique_ptr<Source> checked_;
  Source* content_ = nullptr;
  std::optional<std::uint64_t> contentSize_;
  std::uint64_t packedOffset_ = 0;  // a ZIP member's data, and what the archive says of it
  std::uint64_t packedSize_ = 0;
  bool deflated_ = false;
  std::optional<std::uint32_t> crc_;
};

}  // namespace kovrel

#endif
