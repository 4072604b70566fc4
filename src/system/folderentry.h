// What a folder holds, as its own listing says, so that nothing in it need be opened to tell:
// a link to a folder is told from a folder, and is never followed.
#ifndef KOVRELINJECTOR_FOLDERENTRY_H
#define KOVRELINJECTOR_FOLDERENTRY_H

#include <string>

namespace kovrel::platform {

enum class EntryType { regular, folder, linkToFolder, other, missing };

struct FolderEntry {
  std::string name;
  EntryType type = EntryType::other;
};

}  // namespace kovrel::platform

#endif
