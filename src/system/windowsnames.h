// Windows' rules for file names, kept apart from the platform files so that every system can
// test them and the names made for a batch are the same on every system.
#ifndef KOVRELINJECTOR_WINDOWSNAMES_H
#define KOVRELINJECTOR_WINDOWSNAMES_H

#include <string>
#include <string_view>

namespace kovrel::platform {

// Whether the path reaches a device rather than a file: NUL, CON, PRN, AUX, COM1-9 and LPT1-9
// in any case and with any extension, in any folder, and \\.\ paths.
bool isWindowsDeviceName(std::string_view path);

// `name` (one file name, no folder) as Windows can store it: each character it forbids, and a
// trailing dot or space that it would drop, becomes `_`; a device's name gets `_` after it.
std::string windowsSafeName(std::string_view name);

}  // namespace kovrel::platform

#endif
