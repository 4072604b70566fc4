// Writer of a ZIP archive (APPNOTE 6.3), front to back over a sink that cannot seek, as the
// page offers a collection's DOLs for download in one file. Each member is deflated: what is
// written to it as it comes goes into stored blocks, a run of one byte value into one short
// block, and a data file's chunks as the pieces deflated once for them all. Its CRC-32 and sizes
// are known only at its end, so its local header has them as zero (flag bit 3) and a data
// descriptor after the data carries them. ZIP64's records are written wherever a size, an
// offset or the count of members needs them.
#ifndef KOVRELINJECTOR_ZIPWRITER_H
#define KOVRELINJECTOR_ZIPWRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/deflater.h"
#include "rom/codec.h"
#include "rom/stream.h"

namespace kovrel {

// A member's time as ZIP keeps it: MS-DOS's, to two seconds, with no zone.
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 1 << 5 | 1;  // 1980-01-01, the earliest it holds

  static DosTime of(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                    unsigned second);
};

// The archive's output. A deflated piece is written many times over, once in every member; a
// sink that can refer to the one copy it was given (the page) does that rather than copy it.
class ZipSink : public Sink {
 public:
  // `piece` outlives the writer.
  virtual Result writePiece(const DeflatedPiece& piece) {
    return write(piece.bytes.data(), piece.bytes.size());
  }
};

// Pieces already deflated for bytes a member is handed by transferFrom: the page deflates each
// of the data file's chunks once and finds the piece again for every member, by where its
// source stands. A piece the cache returns must hold exactly the source's next bytes. What the
// data file's reader holds in its buffer reaches the member by write instead, so a source that
// gives it short reads (a few bytes) leaves nearly all of a chunk to one transfer.
class PieceCache {
 public:
  virtual ~PieceCache() = default;
  // The piece of the next bytes of `source`, at most `size` of them, or nullptr; `source`
  // stays where it is.
  virtual const DeflatedPiece* find(Source& source, std::uint64_t size) = 0;
  // Moves `source` past the bytes of `piece`, once the piece is in the member.
  virtual void skip(Source& source, const DeflatedPiece& piece) = 0;
};

class ZipWriter {
 public:
  // A value at these or past them leaves its field holding them, as ZIP64's place holder, and
  // goes into a ZIP64 field instead.
  static constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
  static constexpr std::uint64_t kMax16 = 0xFFFF;

  // What is written into the open member.
  class Member : public Sink {
   public:
    explicit Member(ZipWriter& zip) : zip_(zip) {}
    // Into stored blocks, as the ROM goes: nothing to gain, and the page must stay quick. Bytes
    // of the value a run just written has are added to that run.
    Result write(const unsigned char* src, std::size_t size) override;
    // A block of one byte value becomes a run; another is stored `count` times over. Neither
    // has its CRC-32 computed more than once.
    Result writeRepeated(const unsigned char* block, std::size_t size,
                         std::uint64_t count) override;
    // The cached piece of the source's next bytes, where the writer has a cache that holds one.
    std::uint64_t transferFrom(Source& source, std::uint64_t size) override;
    Result writePiece(const DeflatedPiece& piece);

   private:
    friend class ZipWriter;
    void open(std::uint64_t dataOffset);
    Result flush();        // the run held, then the stored bytes
    Result flushRun();     // a short one into the stored bytes
    Result flushStored();  // as one stored block
    Result store(const unsigned char* src, std::size_t size);
    Result add(std::uint64_t size);  // to the member's uncompressed size

    ZipWriter& zip_;
    std::vector<unsigned char> stored_;  // a stored block's header, then its bytes so far
    unsigned char runValue_ = 0;
    std::uint64_t runLength_ = 0;  // of the run not yet written
    std::uint32_t crc_ = 0;        // of the bytes before that run
    std::uint64_t size_ = 0;
    std::uint64_t dataOffset_ = 0;
  };

  // The CRC-32 of bytes comes from `codec`. With `pieces`, a member's transferFrom looks there.
  ZipWriter(ZipSink& out, Codec& codec, PieceCache* pieces = nullptr);
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts a member named `name` (UTF-8, '/' between folders). `expectedSize` is the size the
  // caller means to write into it: a member that might reach 4 GiB is ZIP64's from its local
  // header on, and one that goes past that without having been expected fails at its end.
  Result beginMember(std::string_view name, DosTime time, std::uint64_t expectedSize);
  // The open member's data.
  Member& member() { return member_; }
  // Ends the open member with its data descriptor.
  Result endMember();
  // Takes the open member, or else the last one ended, out of the archive as if it had never
  // been begun, for an output that drops what it was given since its start: the page's, when
  // the image failed or the browser would not keep the member.
  Result dropMember();
  // The central directory and the end records; nothing may follow.
  Result finish();

  // Bytes written so far.
  std::uint64_t offset() const { return offset_; }

 private:
  struct Entry {
    std::uint64_t localOffset = 0;
    std::uint64_t size = 0;
    std::uint64_t packedSize = 0;
    std::uint32_t crc = 0;
    std::uint16_t flags = 0;
    DosTime time;
    bool zip64 = false;      // the local header has ZIP64's sizes
    std::size_t nameAt = 0;  // in names_
    std::uint16_t nameSize = 0;
  };
  enum class State { between, inMember, finished };

  // Every byte of the archive goes out through these, so that the offset is counted and the
  // first failure is kept: every later call returns it.
  template <typename Write>
  Result put(std::uint64_t size, const Write& write);
  Result emit(const unsigned char* src, std::size_t size);
  Result emit(const std::vector<unsigned char>& bytes) { return emit(bytes.data(), bytes.size()); }
  Result emitRepeated(const unsigned char* block, std::size_t size, std::uint64_t count);
  Result emitPiece(const DeflatedPiece& piece);
  Result emitRun(const RunBlock& run);
  Result failWith(Result r);
  // The failure kept, or EINVAL for a call out of turn, when the writer is not in `state`.
  Result check(State state) const;
  static std::uint16_t versionNeeded(const Entry& entry);

  void appendCentralEntry(std::vector<unsigned char>& out, const Entry& entry) const;

  ZipSink& out_;
  Codec& codec_;
  PieceCache* pieces_;
  Member member_;
  std::vector<Entry> entries_;
  std::string names_;  // every member's name, one after another
  std::uint64_t offset_ = 0;
  Result failure_;
  State state_ = State::between;
};

}  // namespace kovrel

#endif
