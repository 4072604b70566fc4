# What `cmake --install` puts where, and the packages CPack makes of it: a .deb on Linux,
# a .zip on Windows. The version is the project's, set once in the top-level CMakeLists.
include(GNUInstallDirs)

# On Windows the .exe and its documents sit side by side, as a user unpacks them.
if(WIN32)
  set(KOVREL_INSTALL_BINDIR .)
  set(KOVREL_INSTALL_DOCDIR .)
else()
  set(KOVREL_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(KOVREL_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()
install(TARGETS kovrelinjector RUNTIME DESTINATION ${KOVREL_INSTALL_BINDIR})
install(FILES README.md LICENSE CONTRIBUTING.md DESTINATION ${KOVREL_INSTALL_DOCDIR})
# The pages and pictures the README links to, and those they link to, where it links to them.
install(FILES docs/discs.md docs/formats.md docs/guarantees.md docs/messages.md docs/page.md
              docs/performance.md docs/roms.md docs/sample.md docs/usage.md docs/windows.md
              docs/page.png docs/banner.png docs/several.png docs/art.png docs/gamelist.png
        DESTINATION ${KOVREL_INSTALL_DOCDIR}/docs)
if(NOT WIN32)
  configure_file(man/kovrelinjector.1.in man/kovrelinjector.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/kovrelinjector.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_VENDOR "The kovrelinjector developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "build a GameCube DOL of the Kovrel emulator with one Mega Drive ROM built in")
# Line breaks kept short: dpkg shows the extended description as it stands.
set(CPACK_PACKAGE_DESCRIPTION
    "kovrelinjector builds a GameCube executable (DOL) that carries the Kovrel\n\
Mega Drive / Genesis emulator with one cartridge ROM built in, from the\n\
template package kovrel.bin. It copies the bytes as they are, in one pass\n\
and in constant memory, and never alters its inputs.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "The kovrelinjector developers <kovrelinjector@users.invalid>"
    CACHE STRING "Maintainer field of the .deb")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_KOVREL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_KOVREL_MANPAGE ${CMAKE_INSTALL_MANDIR}/man1/kovrelinjector.1)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-tree.cmake)
# A release build gathers every download into dist/ once the .deb is made.
if(KOVREL_RELEASE)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/dist.cmake)
  set(CPACK_KOVREL_BINARY_DIR ${PROJECT_BINARY_DIR})
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
