#include "cli/filetree.h"

#include <cerrno>

#include "rom/archive/zlibcodec.h"
#include "rom/rominput.h"
#include "system/fileio.h"

namespace kovrel {

namespace {
// A quick look at the content of a regular file: a pipe read here could not be read again,
// and a device is never read (nor opened, where its name says it is one). The file is closed before
// the look returns.
template <typename Look>
bool lookAt(const std::string& path, Look look) {
  if (platform::isDeviceName(path.c_str())) {
    return false;
  }
  InputFile file;
  if (file.openRegular(path.c_str()) != 0) {
    return false;
  }
  ZlibCodec codec;
  return look(file, codec);
}
}  // namespace

EntryType SystemFileTree::typeOf(const std::string& path) {
  return platform::entryType(path.c_str());
}

int SystemFileTree::list(const std::string& folder, std::vector<FolderEntry>& entries) {
  return platform::listFolder(folder.c_str(), entries) == 0 ? 0 : errno;
}

bool SystemFileTree::holdsRom(const std::string& path) {
  return lookAt(path,
                [](Source& file, Codec& codec) { return RomInput::holdsRomHeader(file, codec); });
}

bool SystemFileTree::holdsPatch(const std::string& path) {
  return lookAt(path, [](Source& file, Codec& codec) { return RomInput::isPatch(file, codec); });
}

std::optional<FileTree::FileId> SystemFileTree::idOf(const std::string& path) {
  platform::FileInfo info;
  if (platform::isDeviceName(path.c_str()) || platform::identify(path.c_str(), info) != 0) {
    return std::nullopt;
  }
  return FileId{info.volume, info.index};
}

}  // namespace kovrel
