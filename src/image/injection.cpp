/*
 * Writes the DOL in one pass, through a disc image's sink if one is asked for, and stops at the
 * first failure. The data file's header is read first because its chunk lengths give the DOL size
 * that a disc's front needs before any chunk is written. One OutputImage serves both the ROM area
 * and the security code, which is computed from the ROM bytes that went through it.
 */
#include "image/injection.h"

#include "image/outputimage.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kovrel {

namespace {

// Passes every byte on, keeping the first of them, the DOL's header. Until it has them it takes
// no bytes past this process, so that it sees them all.
class HeadKeeper : public Sink {
 public:
  explicit HeadKeeper(Sink& outfile) : outfile_(outfile) {}
  Result write(const unsigned char* src, std::size_t size) override {
    // A first write of 0x180 bytes keeps 0x100; once the head is full this is 0 and the copy does
    // nothing.
    const std::size_t kept = std::min(size, head_.size() - held_);
    std::memcpy(head_.data() + held_, src, kept);
    held_ += kept;
    return outfile_.write(src, size);
  }
  std::uint64_t transferFrom(Source& source, std::uint64_t size) override {
    return held_ == head_.size() ? outfile_.transferFrom(source, size) : 0;
  }
  const unsigned char* head() const { return head_.data(); }
  std::size_t held() const { return held_; }

 private:
  Sink& outfile_;
  std::array<unsigned char, DolHeader::kSize> head_{};
  std::size_t held_ = 0;
};

}  // namespace

std::uint64_t dolSize(const DataFile::Header& header) {
  // This has to match what inject writes from chunk 0 on, since the disc's file table and the
  // header check both rely on it.
  std::uint64_t size = OutputImage::kRomAreaSize + SecurityCode::kSize;
  for (const std::int32_t length : header.chunk) {
    size += DataFile::chunkSize(length);
  }
  return size;
}

Injection inject(DataFile& datafile, Source& romfile, Sink& file, const DiscImage::Identity* disc) {
  Injection done;
  // Records a failed result with its stage and returns true, so a caller can run a step and leave
  // in one condition.
  auto failed = [&done](Stage stage, const Result& r) {
    if (!r.ok()) {
      done.failure = Failure{stage, r};
    }
    return !r.ok();
  };
  DataFile::Header header;
  if (failed(Stage::header, datafile.readHeader(header))) {
    return done;
  }
  done.header = header;
  std::optional<DiscImage> image;
  if (disc != nullptr) {
    image.emplace(file, *disc);
    if (failed(Stage::chunk0, image->writeFront(dolSize(header)))) {
      return done;
    }
  }
  Sink& outfile = image ? *image : file;
  HeadKeeper dol(outfile);
  if (failed(Stage::chunk0, datafile.copyChunk(0, header.chunk[0], dol))) {
    return done;
  }
  // A fault here is only reported: the rest of the image is still written.
  done.dolFault = DolHeader::check(dol.head(), dol.held(), dolSize(header),
                                   image ? DiscImage::kApploaderBase : DolHeader::kMemoryEnd);
  OutputImage area(outfile);
  if (failed(Stage::romArea, area.writeRomArea(romfile))) {
    return done;
  }
  // A shorter ROM has already shown its end; one that just fills the area may have more.
  if (area.romsize() == OutputImage::kRomAreaSize) {
    const ReadResult rest = romfile.finish(OutputImage::kRomAreaSize);
    // A read error is no end of the ROM: whether it was cut, or whole, is then unknown.
    if (rest.failed()) {
      failed(Stage::romArea, readFailure(rest));
      return done;
    }
    done.romCut = rest.size > 0;
  }
  if (failed(Stage::chunk1, datafile.copyChunk(1, header.chunk[1], outfile)) ||
      failed(Stage::securityCode, area.writeSecurityCode())) {
    return done;
  }
  failed(Stage::chunk2, datafile.copyChunk(2, header.chunk[2], outfile));
  return done;
}

}  // namespace kovrel
