/*
 * Writes the DOL front to back: chunk 0, the ROM area, chunk 1, the security code, chunk 2. The
 * first step that fails is kept with its stage and ends the run; what the sink already took is not
 * undone.
 */
#include "injection.h"

#include "outputimage.h"

namespace kovrel {

Injection inject(DataFile& datafile, Source& romfile, Sink& outfile) {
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
  if (failed(Stage::chunk0, datafile.copyChunk(0, header.chunk[0], outfile))) {
    return done;
  }
  OutputImage image(outfile);
  if (failed(Stage::romArea, image.writeRomArea(romfile))) {
    return done;
  }
  // A ROM shorter than the area met its end in writeRomArea; after a full area only a further byte
  // makes it cut.
  if (image.romsize() == OutputImage::kRomAreaSize) {
    const ReadResult rest = romfile.finish(OutputImage::kRomAreaSize);
    // A read error is no end of the ROM: whether it was cut, or whole, is then unknown.
    if (rest.failed()) {
      failed(Stage::romArea, readFailure(rest));
      return done;
    }
    done.romCut = rest.size > 0;
  }
  if (failed(Stage::chunk1, datafile.copyChunk(1, header.chunk[1], outfile)) ||
      failed(Stage::securityCode, image.writeSecurityCode())) {
    return done;
  }
  failed(Stage::chunk2, datafile.copyChunk(2, header.chunk[2], outfile));
  return done;
}

}  // namespace kovrel
