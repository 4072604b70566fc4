// Windows' own rules, tested on every system: which output names reach a device, and when
// the run keeps its window open.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "system/console.h"
#include "system/platform.h"
#include "system/windowsnames.h"

namespace kovrel {
namespace {

TEST(WindowsDeviceNames, DevicesInAnyCaseFolderOrExtension) {
  for (const char* name : {"nul",
                           "NUL",
                           "nUl.dol",
                           "con.dol",
                           "CON",
                           "prn.txt",
                           "aux",
                           "AUX.tar.gz",
                           "com1.txt",
                           "COM9",
                           "lpt1",
                           "lpt9.dol",
                           "COM\xC2\xB9.dol",
                           "lpt\xC2\xB3",
                           "conin$",
                           "CONOUT$.x",
                           "nul:",
                           "nul:stream",
                           "nul .dol",
                           "C:nul.dol",
                           "dir\\sub\\aux.dol",
                           "dir/con",
                           "..\\NUL",
                           "\\\\.\\NUL",
                           "//./COM1",
                           "\\\\.\\pipe\\name",
                           "\\\\?\\C:\\x.dol",
                           "\\??\\C:\\x.dol"}) {
    EXPECT_TRUE(platform::isWindowsDeviceName(name)) << name;
  }
}

TEST(WindowsDeviceNames, OrdinaryFilesThatLookAlike) {
  for (const char* name :
       {"", "out.dol", "null", "nul1.dol", "anul", "con-game.dol", "console", "com0", "com10",
        "lpt", "comx.dol", "COM\xC2\xB4", "\xC3\x9Cnul", "nul\\out.dol", "aux/game.dol",
        "\\\\server\\share\\x.dol", ".nul", "C:\\games\\sonic.dol"}) {
    EXPECT_FALSE(platform::isWindowsDeviceName(name)) << name;
  }
}

TEST(KeepWindowOpen, OnlyAloneOnAConsoleOfItsOwn) {
  struct Case {
    std::size_t processes;
    bool input;
    bool output;
    bool keep;
  };
  const Case cases[] = {
      {1, true, true, true},     // double-click, or a ROM dropped on the .exe
      {2, true, true, false},    // from cmd.exe or PowerShell: the shell shares the console
      {3, true, true, false},    // from a script run by a shell
      {1, false, true, false},   // input redirected: nobody could press Enter
      {1, true, false, false},   // output redirected: nobody reads the window
      {0, false, false, false},  // no console at all, as on POSIX
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keepWindowOpen(c.processes, c.input, c.output), c.keep)
        << c.processes << " " << c.input << " " << c.output;
  }
}

}  // namespace
}  // namespace kovrel
