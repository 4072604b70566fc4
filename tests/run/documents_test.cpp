// The documents say what the tool does: the manual's usage text is its --help, and the manual's
// DIAGNOSTICS and docs/messages.md are made from its own lines, so that none of them can drift.
#include <gtest/gtest.h>

#include <string>

#include "run/message_tables.h"

namespace kovrel::documents {
namespace {

const std::string kFix = "; run cmake --build build --target documents to make it again";

TEST(Documents, HoldWhatTheToolSays) {
  for (const Made& m : madeParts()) {
    SCOPED_TRACE(std::string(m.place.file) + ": " + m.place.begin);
    const std::optional<std::string> text =
        readText(std::string(KOVREL_SOURCE_DIR) + "/" + m.place.file);
    ASSERT_TRUE(text);
    const std::optional<std::string> part = madePart(*text, m.place);
    ASSERT_TRUE(part) << "the place for the made part is missing";
    EXPECT_EQ(*part, m.part) << "the made part differs from the tool" << kFix;
  }
}

// Each line comes from the functions that print it; a placeholder stands where the run puts a
// name or a number, so none may be left empty or unfinished.
TEST(Documents, EveryListedLineIsWhole) {
  for (const messages::Entry& entry : messages::catalogue()) {
    SCOPED_TRACE(entry.when);
    ASSERT_FALSE(entry.lines.empty());
    for (const std::string& line : entry.lines) {
      EXPECT_FALSE(line.empty());
      EXPECT_EQ(line.find("  "), std::string::npos) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace kovrel::documents
