/*
 * Finds the ROM in a ZIP and where its packed bytes start. findRom searches the file's tail for
 * the end record, takes the directory's place from it or from the ZIP64 records, and has
 * readMembers turn the directory into members, from which one is chosen by name. dataOffset is a
 * separate, later step that takes such a member and reads its local header. Every read goes
 * through readAt, which seeks first, so no method depends on where another left the file.
 */
#include "rom/archive/ziparchive.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "rom/archive/memberchooser.h"
#include "rom/bigendian.h"

namespace kovrel {

namespace {

constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint16_t kZip64Extra = 0x0001;

constexpr std::size_t kEndRecordSize = 22;
// The comment's length is a 16-bit field, so the end record starts within the last 22 + 65535
// bytes.
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;

// A field that does not fit its 16 or 32 bits says so, and its value is in the ZIP64 records.
constexpr std::uint64_t kSaturated16 = 0xFFFF;
constexpr std::uint64_t kSaturated32 = 0xFFFFFFFF;

std::uint64_t le(const unsigned char* p, std::size_t size) {
  return readLe(p, size);
}

// The ZIP64 extended information of a directory entry: the 64-bit values of the fields
// that are saturated, in this order.
void readZip64Extra(const unsigned char* extra, std::size_t size, ZipArchive::Member& m,
                    bool saturatedSize, bool saturatedPacked, bool saturatedOffset) {
  // Walks the extra records, each an ID and a length of two bytes followed by its data. One that
  // claims more than is left ends the walk with the fields unchanged.
  while (size >= 4) {
    const auto id = static_cast<std::uint16_t>(le(extra, 2));
    const std::size_t length = static_cast<std::size_t>(le(extra + 2, 2));
    extra += 4;
    size -= 4;
    if (length > size) {
      return;
    }
    if (id == kZip64Extra) {
      std::size_t at = 0;
      const auto take = [&](std::uint64_t& field) {
        // Values are packed without gaps: if only the offset is saturated, it is at byte 0, not
        // 16. A record too short for a value leaves that field as it was.
        if (at + 8 <= length) {
          field = le(extra + at, 8);
          at += 8;
        }
      };
      if (saturatedSize) {
        take(m.size);
      }
      if (saturatedPacked) {
        take(m.packedSize);
      }
      if (saturatedOffset) {
        take(m.localOffset);
      }
      return;
    }
    extra += length;
    size -= length;
  }
}

}  // namespace

std::string ZipArchive::methodName(std::uint16_t method) {
  switch (method) {
    case 1:
      return "Shrink";
    case 6:
      return "Implode";
    case 9:
      return "Deflate64";
    case 12:
      return "bzip2";
    case 14:
      return "LZMA";
    case 93:
      return "Zstandard";
    case 95:
      return "xz";
    case 98:
      return "PPMd";
    default:
      // Numbers outside the table are given as they are, so 97 becomes "method 97".
      return "method " + std::to_string(method);
  }
}

ZipArchive::Problem ZipArchive::readAt(std::uint64_t offset, unsigned char* dst, std::size_t size) {
  // The second test subtracts, so offset + size cannot wrap.
  if (offset > fileSize_ || size > fileSize_ - offset) {
    return Problem::damaged;
  }
  if (const int failed = file_.seekTo(offset); failed != 0) {
    error_ = failed;
    return Problem::readError;
  }
  while (size > 0) {
    // A read may give less than was asked for, hence the loop.
    const ReadResult got = file_.read(dst, size);
    if (got.failed()) {
      error_ = got.error;
      return Problem::readError;
    }
    if (got.size == 0) {
      return Problem::damaged;  // shorter than it said it was
    }
    dst += got.size;
    size -= got.size;
  }
  return Problem::none;
}

ZipArchive::Problem ZipArchive::findRom(Member& rom, std::vector<std::string>& candidates) {
  // The end record is at the very end, behind a comment of at most 64 KiB.
  const std::size_t tailSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize_, kEndRecordSize + kMaxComment));
  std::vector<unsigned char> tail(tailSize);
  const std::uint64_t tailOffset = fileSize_ - tailSize;
  if (const Problem p = readAt(tailOffset, tail.data(), tail.size()); p != Problem::none) {
    return p;
  }
  // end is one past the position being tried, so that 0 can mean nothing was found. With a tail of
  // 100 bytes it starts at 79, trying position 78, the last with room for 22 bytes; hence every
  // fixed field of a match lies within the tail.
  std::size_t end = tailSize < kEndRecordSize ? 0 : tailSize - kEndRecordSize + 1;
  while (end > 0 && le(tail.data() + end - 1, 4) != kEndRecord) {
    --end;
  }
  if (end == 0) {
    return Problem::damaged;  // no end record: cut short, or no ZIP at all
  }
  const unsigned char* record = tail.data() + end - 1;
  const std::uint64_t recordOffset = tailOffset + end - 1;
  std::uint64_t disk = le(record + 4, 2);
  std::uint64_t directoryDisk = le(record + 6, 2);
  std::uint64_t count = le(record + 10, 2);
  std::uint64_t directorySize = le(record + 12, 4);
  std::uint64_t directoryOffset = le(record + 16, 4);
  // One saturated field is enough to need the ZIP64 records, which then replace all five values.
  if (count == kSaturated16 || directorySize == kSaturated32 || directoryOffset == kSaturated32) {
    std::array<unsigned char, kZip64LocatorSize> locator{};
    std::array<unsigned char, kZip64EndRecordSize> record64{};
    // The locator lies directly before the end record; without room for it the subtraction below
    // would wrap.
    if (recordOffset < kZip64LocatorSize) {
      return Problem::damaged;
    }
    if (const Problem p = readAt(recordOffset - kZip64LocatorSize, locator.data(), locator.size());
        p != Problem::none) {
      return p;
    }
    if (le(locator.data(), 4) != kZip64Locator) {
      return Problem::damaged;
    }
    // The offset is whatever the locator claims; readAt holds it to the file.
    if (const Problem p = readAt(le(locator.data() + 8, 8), record64.data(), record64.size());
        p != Problem::none) {
      return p;
    }
    if (le(record64.data(), 4) != kZip64EndRecord) {
      return Problem::damaged;
    }
    disk = le(record64.data() + 16, 4);
    directoryDisk = le(record64.data() + 20, 4);
    count = le(record64.data() + 32, 8);
    directorySize = le(record64.data() + 40, 8);
    directoryOffset = le(record64.data() + 48, 8);
  }
  // A split archive's other parts are not here.
  if (disk != 0 || directoryDisk != 0 || directoryOffset > recordOffset ||
      directorySize > recordOffset - directoryOffset) {
    return Problem::damaged;
  }
  // Refused before readMembers allocates a buffer of this size.
  if (directorySize > kMaxDirectory) {
    return Problem::tooManyMembers;
  }
  std::vector<Member> members;
  if (const Problem p = readMembers(directoryOffset, directorySize, count, members);
      p != Problem::none) {
    return p;
  }
  const Member* chosen = nullptr;
  if (const Problem p = chooseRom<Problem>(members, chosen, candidates); p != Problem::none) {
    return p;
  }
  // Copied, because chosen points into the local list.
  rom = *chosen;
  return Problem::none;
}

ZipArchive::Problem ZipArchive::readMembers(std::uint64_t offset, std::uint64_t size,
                                            std::uint64_t count, std::vector<Member>& members) {
  std::vector<unsigned char> directory(static_cast<std::size_t>(size));
  if (const Problem p = readAt(offset, directory.data(), directory.size()); p != Problem::none) {
    return p;
  }
  std::size_t at = 0;
  // count is only a claim and nothing is reserved for it: each entry needs at least 46 bytes, so
  // too large a count ends as damage once the directory runs out.
  for (std::uint64_t i = 0; i < count; ++i) {
    // at never passes the directory's end, because each entry is checked whole before at moves, so
    // this subtraction cannot wrap.
    if (directory.size() - at < kCentralHeaderSize) {
      return Problem::damaged;
    }
    const unsigned char* entry = directory.data() + at;
    if (le(entry, 4) != kCentralHeader) {
      return Problem::damaged;
    }
    const auto nameSize = static_cast<std::size_t>(le(entry + 28, 2));
    const auto extraSize = static_cast<std::size_t>(le(entry + 30, 2));
    const auto commentSize = static_cast<std::size_t>(le(entry + 32, 2));
    // At most 46 + 3 * 65535, so the sum cannot overflow.
    const std::size_t entrySize = kCentralHeaderSize + nameSize + extraSize + commentSize;
    if (directory.size() - at < entrySize) {
      return Problem::damaged;
    }
    Member m;
    m.flags = static_cast<std::uint16_t>(le(entry + 8, 2));
    m.method = static_cast<std::uint16_t>(le(entry + 10, 2));
    m.crc = static_cast<std::uint32_t>(le(entry + 16, 4));
    m.packedSize = le(entry + 20, 4);
    m.size = le(entry + 24, 4);
    m.localOffset = le(entry + 42, 4);
    // The name has no closing zero, so its length comes from the entry; its bytes are kept
    // unconverted.
    m.name.assign(reinterpret_cast<const char*>(entry + kCentralHeaderSize), nameSize);
    // The three saturation tests are evaluated before the call, which matters because the call
    // overwrites the very fields they look at.
    readZip64Extra(entry + kCentralHeaderSize + nameSize, extraSize, m, m.size == kSaturated32,
                   m.packedSize == kSaturated32, m.localOffset == kSaturated32);
    members.push_back(std::move(m));
    at += entrySize;
  }
  return Problem::none;
}

// Needed because the local header has name and extra lengths of its own, and the extra's may
// differ from the directory's. With a header at 100, a name of 8 bytes and no extra, the data
// starts at 100 + 30 + 8 = 138.
ZipArchive::Problem ZipArchive::dataOffset(const Member& member, std::uint64_t& offset) {
  std::array<unsigned char, kLocalHeaderSize> header{};
  if (const Problem p = readAt(member.localOffset, header.data(), header.size());
      p != Problem::none) {
    return p;
  }
  if (le(header.data(), 4) != kLocalHeader) {
    return Problem::damaged;
  }
  offset =
      member.localOffset + kLocalHeaderSize + le(header.data() + 26, 2) + le(header.data() + 28, 2);
  // The packed size is the directory's, since a local header may leave its own at zero when the
  // sizes follow the data.
  if (offset > fileSize_ || member.packedSize > fileSize_ - offset) {
    return Problem::damaged;  // cut short
  }
  return Problem::none;
}

}  // namespace kovrel
