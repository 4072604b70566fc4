#include "image/injection.h"

#include "image/outputimage.h"

namespace kovrel {

std::uint64_t dolSize(const DataFile::Header& header) {
  std::uint64_t size = OutputImage::kRomAreaSize + SecurityCode::kSize;
  for (const std::int32_t length : header.chunk) {
    size += DataFile::chunkSize(length);
  }
  return size;
}

Injection inject(DataFile& datafile, Source& romfile, Sink& file, const DiscImage::Identity* disc) {
  Injection done;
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
  if (failed(Stage::chunk0, datafile.copyChunk(0, header.chunk[0], outfile))) {
    return done;
  }
  OutputImage area(outfile);
  if (failed(Stage::romArea, area.writeRomArea(romfile))) {
    return done;
  }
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
