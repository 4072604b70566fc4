// Writes the made parts of the manual and docs/messages.md again, from the tool's own lines.
#include <cstdio>
#include <fstream>
#include <string>

#include "run/message_tables.h"

int main(int argc, char** argv) {
  using namespace kovrel::documents;
  if (argc != 2) {
    (void)std::fputs("usage: write_documents SOURCE_DIR\n", stderr);
    return 2;
  }
  for (const Made& m : madeParts()) {
    const std::string path = std::string(argv[1]) + "/" + m.place.file;
    const std::optional<std::string> text = readText(path);
    if (!text || !madePart(*text, m.place)) {
      (void)std::fprintf(stderr, "%s: no place for %s\n", path.c_str(), m.place.begin);
      return 1;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << withPart(*text, m.place, m.part);
  }
  return 0;
}
