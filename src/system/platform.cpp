// What every system shares behind platform.h; each system's own calls are in a file of its
// own, posix/platform.cpp or windows/platform.cpp.
#include "system/platform.h"

namespace kovrel::platform {
KernelCopy nextKernelCopy(KernelCopy method) {
  // sendfile works on more pairs of files than copy_file_range (before Linux 5.3, only
  // within one file system).
  return method == KernelCopy::copyFileRange ? KernelCopy::sendFile : KernelCopy::none;
}

}  // namespace kovrel::platform
