// End-to-end: names that hold control characters or bytes that are not UTF-8, from a folder,
// an archive, a gzip header and the command line, reach the terminal escaped, never raw.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "cli_support.h"

namespace kovrel::cli {
namespace {

// Whether `text` is lines of printable UTF-8: no control character but the line's end (C0,
// DEL, C1), none of the invisible ones that reorder a line or hide in it, and nothing that is
// not UTF-8 (overlong forms, surrogates, past U+10FFFF).
::testing::AssertionResult printable(const std::string& text) {
  constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC0) {
      length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    }
    bool well = length != 0 && lead < 0xF8 && at + length <= text.size();
    std::uint32_t code = length == 1 ? lead : lead & (0x7FU >> length);
    for (std::size_t i = 1; well && i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      well = (next & 0xC0U) == 0x80U;
      code = (code << 6U) | (next & 0x3FU);
    }
    well = well && code >= kLeast[length] && (code < 0xD800 || code > 0xDFFF) && code <= 0x10FFFF;
    const bool invisible = code == 0x061C || code == 0x180E || code == 0x200B || code == 0x200E ||
                           code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
                           (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF ||
                           (code >= 0xFFF9 && code <= 0xFFFB) ||
                           (code >= 0xE0000 && code <= 0xE007F);
    if (!well || (code < 0x20 && code != '\n') || (code >= 0x7F && code <= 0x9F) || invisible) {
      return ::testing::AssertionFailure() << "byte " << at << " of: " << text;
    }
    at += length;
  }
  return ::testing::AssertionSuccess();
}

// Little-endian fields, each of its own width in bytes.
void put(std::string& out, std::initializer_list<std::pair<std::uint32_t, int>> fields) {
  for (const auto& [value, bytes] : fields) {
    for (int i = 0; i < bytes; ++i) {
      // The value 0x04034B50 over four bytes comes out as 50 4B 03 04. A width over 4 would shift
      // a 32-bit value by its whole size or more, which is undefined.
      out += static_cast<char>((value >> (8 * i)) & 0xFFU);
    }
  }
}

// The reflected CRC-32 that ZIP and gzip both store, a bit at a time, with the register inverted
// before and after.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1U) ^ ((crc & 1U) != 0 ? 0xEDB88320U : 0U);
    }
  }
  return ~crc;
}

// A ZIP archive of stored members, each name's bytes as they are.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string local;
  std::string central;
  for (const auto& [name, data] : members) {
    const auto size = static_cast<std::uint32_t>(data.size());
    // From the version needed to the extra field's length, alike in both headers.
    std::string fields;
    // In order: version needed, flags, method 0 for stored, time, date, CRC, packed and unpacked
    // size, name length, extra length. The date 0x21 is month 1 and day 1 of 1980, as a zero month
    // or day would be no date. The flag that marks a name as UTF-8 stays clear.
    put(fields, {{20, 2},
                 {0, 2},
                 {0, 2},
                 {0, 2},
                 {0x21, 2},
                 {crc32(data), 4},
                 {size, 4},
                 {size, 4},
                 {static_cast<std::uint32_t>(name.size()), 2},
                 {0, 2}});
    put(central, {{0x02014B50, 4}, {20, 2}});
    central += fields;
    // The last field is where this member's local header starts, so it must be taken before that
    // header is appended to `local` below. For the first member it is 0.
    put(central, {{0, 2}, {0, 2}, {0, 2}, {0, 4}, {static_cast<std::uint32_t>(local.size()), 4}});
    central += name;
    put(local, {{0x04034B50, 4}});
    local += fields;
    local += name;
    local += data;
  }
  const auto count = static_cast<std::uint32_t>(members.size());
  std::string zip = local + central;
  // The end record gives the central directory's size and offset. The offset equals the size of
  // `local` because the archive begins with the local part.
  put(zip, {{0x06054B50, 4},
            {0, 2},
            {0, 2},
            {count, 2},
            {count, 2},
            {static_cast<std::uint32_t>(central.size()), 4},
            {static_cast<std::uint32_t>(local.size()), 4},
            {0, 2}});
  return zip;
}

// A gzip file with `name` in its header and `data` in one stored block.
std::string gzipped(const std::string& name, const std::string& data) {
  const auto size = static_cast<std::uint32_t>(data.size());
  // The length is given because the header holds zero bytes, at which a plain literal would end.
  // The fourth byte, 08, is the flag that says a name follows.
  std::string gz("\x1F\x8B\x08\x08\0\0\0\0\0\x03", 10);
  gz += name;
  // The name ends at its first zero byte, so a name holding one would break the file.
  gz += '\0';
  // The byte 1 marks the last block and a stored one; then come the length and its complement, 16
  // bits each. One block therefore takes at most 65535 bytes of data.
  put(gz, {{1, 1}, {size, 2}, {~size & 0xFFFFU, 2}});
  gz += data;
  put(gz, {{crc32(data), 4}, {size, 4}});
  return gz;
}

// The same ROM goes under the different odd names, so a DOL made from it can be compared with one
// expected image.
const std::string kRom = startable(pattern(1000, 1));

// Puts the template in place and checks one expected line per run; the tests differ in how the odd
// name gets in.
class NamesTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // The images the tests expect are built from the same default Template, so the two must stay
    // alike.
    writeFile(work_ / "kovrel.bin", Template{}.bytes());
  }

  // Runs the tool and expects `line` whole on standard output or error, and nothing raw on
  // either.
  Outcome expectLine(const std::vector<std::string>& args, const std::string& input,
                     const std::string& line, bool onError = false) {
    SCOPED_TRACE(line);
    Outcome o = inject(args, input);
    const std::string& stream = onError ? o.err : o.out;
    // The line feed put in front lets the first line of the stream match like the others, and the
    // ones around `line` rule out a match inside a longer line.
    EXPECT_NE(("\n" + stream).find("\n" + line + "\n"), std::string::npos) << stream;
    // Both streams are checked, whichever one should carry the line, so a name that leaks raw into
    // the other one fails too.
    EXPECT_TRUE(printable(o.out));
    EXPECT_TRUE(printable(o.err));
    return o;
  }
};

// The forged line of a hostile archive: it would clear the screen and claim a success.
const std::string kForged = "a\n\x1B[2Jx.dol has been created successfully.\n.md";

TEST_F(NamesTest, ArchiveMembersAndGzipNamesAreShownEscaped) {
  writeFile(work_ / "game.zip", storedZip({{kForged, kRom}}));
  const Outcome zip =
      expectLine({"game.zip"}, "out.dol\n",
                 "Note: the ROM was taken from game.zip ('a'$'\\n\\033''[2Jx.dol has been created "
                 "successfully.'$'\\n''.md').",
                 true);
  EXPECT_EQ(zip.out, lines({kBanner, kPrompt, kVersion, "out.dol has been created successfully."}));
  EXPECT_EQ(zip.status, 0);
  EXPECT_TRUE(readFile(work_ / "out.dol") == Template{}.image(kRom));

  writeFile(work_ / "two.zip", storedZip({{"x\x7F.md", kRom}, {"y\xFF.bin", kRom}}));
  EXPECT_EQ(expectLine({"two.zip"}, "",
                       "The ROM file two.zip is a ZIP archive with several ROMs ('x'$'\\177''.md', "
                       "'y'$'\\377''.bin'); unpack the one you want first.")
                .status,
            1);

  // Shown raw, it would read "xdm.png".
  writeFile(work_ / "rlo.zip", storedZip({{"x\xE2\x80\xAEgnp.md", kRom}}));
  EXPECT_EQ(
      expectLine({"rlo.zip"}, "rlo.dol\n",
                 "Note: the ROM was taken from rlo.zip ('x'$'\\342\\200\\256''gnp.md').", true)
          .status,
      0);

  writeFile(work_ / "game.gz", gzipped("g\x1B[31mz\xFF.md", kRom));
  const Outcome gz =
      expectLine({"game.gz"}, "gz.dol\n",
                 "Note: the ROM was taken from game.gz ('g'$'\\033''[31mz'$'\\377''.md').", true);
  EXPECT_EQ(gz.status, 0);
  EXPECT_TRUE(readFile(work_ / "gz.dol") == Template{}.image(kRom));
}

// A disc is named after its ROM's file as a collection names it: without its folders and both of
// a compressed ROM's extensions, and, on a system where a backslash is no separator, with it.
TEST_F(NamesTest, DiscIsNamedAfterTheFileWithoutItsExtensions) {
  constexpr std::size_t kDiscName = 0x20;  // the disc header's game name, ended by a NUL
  fs::create_directory(work_ / "roms");
  const struct {
    std::string file;
    std::string bytes;
    std::string name;
  } cases[] = {
      {"Game (USA).md", kRom, "Game"},
      {"Game (USA).md.gz", gzipped("Game (USA).md", kRom), "Game"},
      {pathIn("roms", "Sonic (Europe).bin.gz"), gzipped("", kRom), "Sonic"},
      {"Plain.gen", kRom, "Plain"},
#ifndef _WIN32
      {"Back\\slash.md", kRom, "Back\\slash"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    writeFile(work_ / fs::u8path(c.file), c.bytes);
    fs::remove(work_ / "out.iso");
    const Outcome o = inject({"-o", "out.iso", c.file}, "");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(readFile(work_ / "out.iso").substr(kDiscName, c.name.size() + 1), c.name + '\0');
  }
}

#ifndef _WIN32  // names Windows lets no file have
TEST_F(NamesTest, FilesOfAFolderAreShownEscaped) {
  fs::create_directory(work_ / "roms");
  writeFile(work_ / "roms" / "a\nb.md", kRom);
  writeFile(work_ / "roms" / "\x1B[2Jesc.md", kRom);
  writeFile(work_ / "roms" / "bad\xFF.md", kRom);
  writeFile(work_ / "roms" / "del\x7F.md", "NES\x1A" + pattern(500, 5));
  writeFile(work_ / "roms" / "notes\n.txt", "Dumped by us.\n");
  const Outcome o = inject({"-d", "out", "roms"}, "");
  EXPECT_TRUE(printable(o.out));
  EXPECT_TRUE(printable(o.err));
  EXPECT_EQ(o.status, 1);
  const std::string refused =
      "The ROM file 'roms/del'$'\\177''.md' is a NES ROM, not a Mega "
      "Drive / Genesis ROM; the emulator can not run it.";
  const std::string summary =
      "3 of 4 ROMs made into DOLs in out; refused: 'roms/del'$'\\177''.md'; "
      "skipped: 1 file that is not a ROM.";
  // The outputs are named by Windows' rules, which turn controls into _.
  EXPECT_EQ(o.out, lines({kBanner, "ROM 1 of 4: 'roms/'$'\\033''[2Jesc.md'", kVersion,
                          "out/_[2Jesc.dol has been created successfully.",
                          "ROM 2 of 4: 'roms/a'$'\\n''b.md'", kVersion,
                          "out/a_b.dol has been created successfully.",
                          "ROM 3 of 4: 'roms/bad'$'\\377''.md'", kVersion,
                          "'out/bad'$'\\377''.dol' has been created successfully.",
                          "ROM 4 of 4: 'roms/del'$'\\177''.md'", refused, summary}));
  EXPECT_EQ(o.err, "Note: skipped 'roms/notes'$'\\n''.txt', which is not a ROM.\n");
}

TEST_F(NamesTest, SevenZipMemberNamesAreShownEscaped) {
  const std::string name = "s\n\x1B]0;x\x07.md";
  writeFile(work_ / name, kRom);
  const Outcome packed = run({"7z", "a", "-bd", "game.7z", name}, "");
  if (packed.status == 127) {
    GTEST_SKIP() << "7z (p7zip-full) is missing";
  }
  ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
  fs::remove(work_ / name);
  EXPECT_EQ(
      expectLine({"game.7z"}, "out.dol\n",
                 "Note: the ROM was taken from game.7z ('s'$'\\n\\033'']0;x'$'\\a''.md').", true)
          .status,
      0);
  EXPECT_TRUE(readFile(work_ / "out.dol") == Template{}.image(kRom));

  // Shown raw, it would read "xdm.png".
  const std::string reversed = "x\xE2\x80\xAEgnp.md";
  writeFile(work_ / reversed, kRom);
  ASSERT_EQ(run({"7z", "a", "-bd", "rlo.7z", reversed}, "").status, 0);
  fs::remove(work_ / reversed);
  EXPECT_EQ(expectLine({"rlo.7z"}, "rlo.dol\n",
                       "Note: the ROM was taken from rlo.7z ('x'$'\\342\\200\\256''gnp.md').", true)
                .status,
            0);
}

TEST_F(NamesTest, NamesOnTheCommandLineAndTypedAreShownEscaped) {
  writeFile(work_ / "game.md", kRom);
  writeFile(work_ / "g\x7F.md", kRom);
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string line;
    bool onError;
  } cases[] = {
      {{"game.md"},
       "out\x1B[2J.dol\n",
       "'out'$'\\033''[2J.dol' has been created successfully.",
       false},
      {{"-o", "x\ny.dol", "game.md"}, "", "'x'$'\\n''y.dol' has been created successfully.", false},
      {{"game.md"},
       "my.dol rest\x1B[0m\n",
       "Note: a name ends at white space; the DOL is named my.dol, and \"'rest'$'\\033''[0m'\" was "
       "not used.",
       true},
      {{"no\npe.md"},
       "",
       "The ROM file 'no'$'\\n''pe.md' could not be opened. (No such file or directory)",
       false},
      {{"-p", "p\r.ips", "game.md"},
       "",
       "The patch file 'p'$'\\r''.ips' could not be opened. (No such file or directory)",
       false},
      {{"--region", "usa\x1B"},
       "",
       "The region 'usa'$'\\033' is none of usa, europe and japan.",
       true},
      {{"game.md", "g\x7F.md"}, "a.dol\nb.dol\n", "ROM 2 of 2: 'g'$'\\177''.md'", false},
      {{"game.md"},
       "x\xE2\x81\xA7lod.dol\n",
       "'x'$'\\342\\201\\247''lod.dol' has been created successfully.",
       false},
      {{"-o", "\xE2\x80\x8F\xE2\x80\xAEy.dol", "game.md"},
       "",
       "''$'\\342\\200\\217\\342\\200\\256''y.dol' has been created successfully.",
       false},
  };
  for (const auto& c : cases) {
    expectLine(c.args, c.input, c.line, c.onError);
  }
  EXPECT_TRUE(readFile(work_ / "out\x1B[2J.dol") == Template{}.image(kRom));
  EXPECT_TRUE(readFile(work_ / "x\ny.dol") == Template{}.image(kRom));
}
#endif

}  // namespace
}  // namespace kovrel::cli
