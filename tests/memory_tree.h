// A tree of files held in memory for the batch plan: paths with '/' between a folder and a
// name, where a folder is any path that has entries.
#ifndef KOVRELINJECTOR_TESTS_MEMORY_TREE_H
#define KOVRELINJECTOR_TESTS_MEMORY_TREE_H

#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "run/batchplan.h"

namespace kovrel::testing {

// Holds a fixed set of files in a map from full path to node and answers the batch plan's
// questions about them without touching a disk. The constructor derives the folders from the
// paths, and from then on neither the map nor the folder set changes, so lookups need no update
// step. A trailing slash is dropped before a path is looked up as a folder, so "roms/" and "roms"
// name the same one.
enum class Content { rom, patch, other };

struct Node {
  EntryType type = EntryType::regular;
  Content content = Content::other;
};

class MemoryTree : public FileTree {
 public:
  explicit MemoryTree(std::map<std::string, Node> nodes) : nodes_(std::move(nodes)) {
    for (const auto& [path, node] : nodes_) {
      for (std::size_t slash = path.find('/'); slash != std::string::npos;
           slash = path.find('/', slash + 1)) {
        folders_.insert(path.substr(0, slash));
      }
    }
  }
  EntryType typeOf(const std::string& given) override {
    const std::string path = withoutSlash(given);
    if (folders_.count(path) != 0) {
      return EntryType::folder;
    }
    const auto found = nodes_.find(path);
    return found == nodes_.end() ? EntryType::missing : found->second.type;
  }
  int list(const std::string& given, std::vector<FolderEntry>& entries) override {
    const std::string folder = withoutSlash(given);
    if (unreadable_.count(folder) != 0) {
      return 13;
    }
    // Backwards, so that the plan must put them in order itself.
    std::set<std::string> seen;
    for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
      const std::string& path = it->first;
      if (path.rfind(folder + "/", 0) != 0) {
        continue;
      }
      const std::string rest = path.substr(folder.size() + 1);
      const std::size_t slash = rest.find('/');
      const std::string name = rest.substr(0, slash);
      if (seen.insert(name).second) {
        entries.push_back({name, slash == std::string::npos ? it->second.type : EntryType::folder});
      }
    }
    return 0;
  }
  bool holdsRom(const std::string& path) override { return content(path) == Content::rom; }
  bool holdsPatch(const std::string& path) override { return content(path) == Content::patch; }
  std::optional<FileId> idOf(const std::string& given) override {
    const auto link = hardLinks_.find(given);
    const std::string& path = link == hardLinks_.end() ? given : link->second;
    const auto found = nodes_.find(path);
    if (found == nodes_.end()) {
      return std::nullopt;
    }
    return FileId{0, static_cast<std::uint64_t>(std::distance(nodes_.begin(), found))};
  }
  char separator() const override { return '/'; }

  std::set<std::string> unreadable_;
  // A path that names the same file as another: the first is no entry of its own.
  std::map<std::string, std::string> hardLinks_;

 private:
  static std::string withoutSlash(std::string path) {
    if (!path.empty() && path.back() == '/') {
      path.pop_back();
    }
    return path;
  }
  Content content(const std::string& path) const {
    const auto found = nodes_.find(path);
    return found == nodes_.end() ? Content::other : found->second.content;
  }
  std::map<std::string, Node> nodes_;
  std::set<std::string> folders_;
};

}  // namespace kovrel::testing

#endif
