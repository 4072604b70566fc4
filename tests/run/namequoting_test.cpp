// Names as the lines show them: printable ones as they are, the rest quoted as a shell reads
// them back.
#include "run/namequoting.h"

#include <gtest/gtest.h>

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace kovrel {
namespace {

// Runs one table of names through two checks of quoteName. The first compares the result with the
// expected text and then quotes that text again. The second is built only where fork and a shell
// can be used: it hands the quoted text to bash as one word of a script, captures what the child
// prints through a pipe, and expects the bytes of the name back. The table therefore has to
// satisfy both readers, so a new row needs expected text that bash can parse, unless it equals the
// name or the name holds NUL.
struct Case {
  const char* what;
  // A std::string rather than a C string, so that a row can hold NUL when it gives the length, as
  // "a\0b" with 3 does.
  std::string name;
  std::string shown;
};

const std::vector<Case>& cases() {
  // Built on the first call and shared by both tests. Expected text switches between '...' for
  // readable runs and $'...' for escaped bytes, each byte as three octal digits unless it has a
  // letter escape: 0x1B becomes \033, and E2 80 A8 becomes \342\200\250. A name that starts with
  // an escaped byte still opens with an empty ''. Some literals are split because a hex escape
  // takes every hex digit after it: "\x9B" followed by "b" in one literal would be read as a
  // single number.
  static const std::vector<Case> table = {
      {"plain ASCII", "game.md", "game.md"},
      {"empty, as the shell would need it", "", "''"},
      {"spaces, parentheses, brackets, quotes and a backslash", "Game (USA) [!] it's \"x\"\\.md",
       "Game (USA) [!] it's \"x\"\\.md"},
      {"Japanese", "\xE3\x82\xBD\xE3\x83\x8B\xE3\x83\x83\xE3\x82\xAF.md",
       "\xE3\x82\xBD\xE3\x83\x8B\xE3\x83\x83\xE3\x82\xAF.md"},
      {"an emoji, four bytes", "\xF0\x9F\x8E\xAE.md", "\xF0\x9F\x8E\xAE.md"},
      {"U+00A0 and U+10FFFF, just past C1 and the last code point", "\xC2\xA0\xF4\x8F\xBF\xBF",
       "\xC2\xA0\xF4\x8F\xBF\xBF"},
      {"a newline", "a\nb.md", "'a'$'\\n''b.md'"},
      {"an escape sequence", "a\x1B[2Jx.dol", "'a'$'\\033''[2Jx.dol'"},
      {"DEL at the end", "a\x7F", "'a'$'\\177'"},
      {"a tab at the start", "\tx", "''$'\\t''x'"},
      {"every control with a letter, in one segment", "\a\b\t\n\v\f\r",
       "''$'\\a\\b\\t\\n\\v\\f\\r'"},
      {"other C0 controls", "\x01x\x1F", "''$'\\001''x'$'\\037'"},
      {"C1 CSI, U+009B",
       "a\xC2\x9B"
       "b",
       "'a'$'\\302\\233''b'"},
      {"the line separator U+2028", "ls\xE2\x80\xA8.md", "'ls'$'\\342\\200\\250''.md'"},
      {"the right-to-left override U+202E, which shows \"gnp.md\" as \"dm.png\"",
       "\xE2\x80\xAEgnp.md", "''$'\\342\\200\\256''gnp.md'"},
      {"the other embeddings and the pop, U+202A to U+202D",
       "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
       "''$'\\342\\200\\252\\342\\200\\253\\342\\200\\254\\342\\200\\255'"},
      {"the isolates U+2066 to U+2069", "a\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
       "'a'$'\\342\\201\\246\\342\\201\\247\\342\\201\\250\\342\\201\\251'"},
      {"the marks U+200E, U+200F and the Arabic letter mark U+061C",
       "\xE2\x80\x8E.\xE2\x80\x8F.\xD8\x9C",
       "''$'\\342\\200\\216''.'$'\\342\\200\\217''.'$'\\330\\234'"},
      {"a zero-width space, a word joiner and U+FEFF",
       "g\xE2\x80\x8B"
       "a\xE2\x81\xA0m\xEF\xBB\xBF",
       "'g'$'\\342\\200\\213''a'$'\\342\\201\\240''m'$'\\357\\273\\277'"},
      {"the Mongolian vowel separator U+180E and the annotation marks U+FFF9 to U+FFFB",
       "a\xE1\xA0\x8E"
       "b\xEF\xBF\xB9"
       "c\xEF\xBF\xBA"
       "d\xEF\xBF\xBB",
       "'a'$'\\341\\240\\216''b'$'\\357\\277\\271''c'$'\\357\\277\\272''d'$'\\357\\277\\273'"},
      {"tags U+E0000 to U+E007F, hiding \"hi\" after the name",
       "game.md\xF3\xA0\x80\x80\xF3\xA0\x81\xA8\xF3\xA0\x81\xA9\xF3\xA0\x81\xBF",
       "'game.md'$'\\363\\240\\200\\200\\363\\240\\201\\250\\363\\240\\201\\251"
       "\\363\\240\\201\\277'"},
      {"the neighbours of those: U+180D, U+180F, U+FFF8, U+FFFC, U+DFFFF, U+E0080, and the soft "
       "hyphen U+00AD",
       "\xE1\xA0\x8D\xE1\xA0\x8F\xEF\xBF\xB8\xEF\xBF\xBC\xF3\x9F\xBF\xBF\xF3\xA0\x82\x80"
       "s\xC2\xADt",
       "\xE1\xA0\x8D\xE1\xA0\x8F\xEF\xBF\xB8\xEF\xBF\xBC\xF3\x9F\xBF\xBF\xF3\xA0\x82\x80"
       "s\xC2\xADt"},
      {"Hebrew and Arabic letters, which need no mark",
       "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD9\x84\xD8\xB9\xD8\xA8\xD8\xA9.md",
       "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD9\x84\xD8\xB9\xD8\xA8\xD8\xA9.md"},
      {"an emoji joined by U+200D, and U+200C between Persian letters",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 "
       "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x87\xD9\x85",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 "
       "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x87\xD9\x85"},
      {"accents, and the neighbours of the quoted: U+200A, U+2027, U+202F, U+205F, U+2070, U+FEFE",
       "caf\xC3\xA9\xE2\x80\x8A\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\x9F\xE2\x81\xB0\xEF\xBB\xBE",
       "caf\xC3\xA9\xE2\x80\x8A\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\x9F\xE2\x81\xB0\xEF\xBB\xBE"},
      {"NUL inside the name", std::string("a\0b", 3), "'a'$'\\000''b'"},
      {"a lone 0xFF", "\xFF", "''$'\\377'"},
      {"a stray continuation byte", "a\x80", "'a'$'\\200'"},
      {"a sequence cut short by a letter", "\xE3\x81x", "''$'\\343\\201''x'"},
      {"a sequence cut short by the end", "x\xF0\x9F\x8E", "'x'$'\\360\\237\\216'"},
      {"an overlong slash", "\xC0\xAF", "''$'\\300\\257'"},
      {"an overlong three-byte form", "\xE0\x80\xAF", "''$'\\340\\200\\257'"},
      {"a surrogate", "\xED\xA0\x80", "''$'\\355\\240\\200'"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "''$'\\364\\220\\200\\200'"},
      {"a quote in a name that needs quoting", "it's\n", "'it'\\''s'$'\\n'"},
      {"a quote right after a control", "\n'a", "''$'\\n\\'''a'"},
      {"valid UTF-8 beside a control", "\xE3\x82\xBD\n", "'\xE3\x82\xBD'$'\\n'"},
  };
  return table;
}

TEST(NameQuoting, ShowsPrintableNamesAsTheyAreAndQuotesTheRest) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const std::string shown = quoteName(c.name);
    // EXPECT rather than ASSERT, so one wrong row does not hide the results of those after it.
    EXPECT_EQ(shown, c.shown);
    // What is shown is printable itself: quoting it again changes nothing.
    EXPECT_EQ(quoteName(shown), shown);
  }
}

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
// What bash prints for `script`, and its exit status: 127 where there is no bash.
std::pair<std::string, int> bash(const std::string& script) {
  // ends[0] is the reading end and ends[1] the writing end.
  std::array<int, 2> ends{};
  // -1 cannot be an exit status, so a caller can tell this from the 127 of a missing bash.
  if (::pipe(ends.data()) != 0) {
    return {{}, -1};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[0]);
    ::close(ends[1]);
    ::execlp("bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
    // Reached only when execlp fails. _Exit leaves without running the exit handlers or flushing
    // the stdio buffers copied from the test process, which could otherwise print its output
    // twice.
    std::_Exit(127);
  }
  ::close(ends[1]);
  std::string out;
  std::array<char, 256> buffer{};
  // read gives 0 only once no writing end is open, which is why the parent closes its own copy
  // first; otherwise this loop would wait forever.
  for (ssize_t got = 0; (got = ::read(ends[0], buffer.data(), buffer.size())) > 0;) {
    // The count is passed because the buffer has no terminator and may hold bytes from an earlier
    // read.
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  // Waiting comes after the reading, since a child that filled the pipe would block and never
  // exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal gives -1.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Bash reads $'...'; Debian's sh, dash, does not.
TEST(NameQuoting, AShellReadsTheShownNameBackAsItsBytes) {
  if (bash("printf %s x").second == 127) {
    GTEST_SKIP() << "bash is missing: no shell here reads $'...'";
  }
  for (const Case& c : cases()) {
    // A shell's words cannot hold NUL.
    if (c.name == c.shown || c.name.find('\0') != std::string::npos) {
      // Names shown unchanged are not shell words: the parentheses and spaces in "Game (USA)"
      // would be parsed as syntax.
      continue;
    }
    SCOPED_TRACE(c.what);
    // The output is compared raw, so a newline at the end counts, as in "it's\n". The empty name
    // passes as '', for which printf prints nothing and exits with 0.
    EXPECT_EQ(bash("printf %s " + c.shown), std::make_pair(c.name, 0));
  }
}
#endif

}  // namespace
}  // namespace kovrel
