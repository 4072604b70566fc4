// The system's files, as the batch plan sees them.
#ifndef KOVRELINJECTOR_FILETREE_H
#define KOVRELINJECTOR_FILETREE_H

#include "run/batchplan.h"
#include "system/platform.h"

namespace kovrel {

// Asks the system afresh at each call and adds no state of its own, so an answer can be outdated
// by the next.
class SystemFileTree : public FileTree {
 public:
  EntryType typeOf(const std::string& path) override;
  // Returns 0, or the errno of the failed listing.
  int list(const std::string& folder, std::vector<FolderEntry>& entries) override;
  // False also for a device name or a file that does not open as a regular one.
  bool holdsRom(const std::string& path) override;
  bool holdsPatch(const std::string& path) override;
  // Empty for a device name, or where identifying the file fails.
  std::optional<FileId> idOf(const std::string& path) override;
  bool isLink(const std::string& path) override { return platform::isLink(path.c_str()); }
  char separator() const override { return platform::kPathSeparator; }
};

}  // namespace kovrel

#endif
