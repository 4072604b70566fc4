// The image, front to back: header, chunk 0, the ROM area, chunk 1, the security code,
// chunk 2; for a disc image, all that goes before the DOL first. Every front end takes this one
// road, so no two of them can write different bytes; it reports what happened and leaves the words
// and the exit status to them.
#ifndef KOVRELINJECTOR_INJECTION_H
#define KOVRELINJECTOR_INJECTION_H

#include <optional>

#include "image/datafile.h"
#include "image/discimage.h"
#include "image/dolheader.h"
#include "rom/stream.h"

namespace kovrel {

// Where in the image a failure happened: the data file's messages differ by chunk, and a
// read error names the input it came from.
enum class Stage { header, chunk0, romArea, chunk1, securityCode, chunk2 };

struct Failure {
  Stage stage;
  Result result;
};

struct Injection {
  std::optional<DataFile::Header> header;  // once read, whatever follows
  bool romCut = false;                     // the ROM went on past the ROM area
  // Once chunk 0 is written: why a console, or the disc's apploader, could not start the DOL.
  DolHeader::Fault dolFault;
  std::optional<Failure> failure;  // the first one; nothing is written after it
};

// `datafile` must be present. The ROM is never read past its first OutputImage::kRomAreaSize
// bytes and, to tell whether it was cut, one more. With `disc`, the DOL goes into a disc
// image of that identity.
Injection inject(DataFile& datafile, Source& romfile, Sink& outfile,
                 const DiscImage::Identity* disc = nullptr);

// The whole DOL's size, as the data file's header gives it.
std::uint64_t dolSize(const DataFile::Header& header);

}  // namespace kovrel

#endif
