# The release: every file a user can download, each built from this same source tree in a
# build of its own, tested as it ships, and packed reproducibly into dist/ by the package
# step (cmake/dist.cmake). This build itself is the one the .deb is made from.
include(ExternalProject)

set(KOVREL_STATIC_BUILD ${PROJECT_BINARY_DIR}/linux-x86_64)
set(KOVREL_ARM64_BUILD ${PROJECT_BINARY_DIR}/linux-aarch64)
set(KOVREL_WINDOWS_BUILD ${PROJECT_BINARY_DIR}/windows)
set(KOVREL_WEB_BUILD ${PROJECT_BINARY_DIR}/web)

function(kovrel_release_build name dir)
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    PREFIX ${PROJECT_BINARY_DIR}/release-steps/${name}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
               -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
               -DKOVREL_BUILD_TESTS=${KOVREL_BUILD_TESTS} ${ARGN}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
endfunction()
kovrel_release_build(linux-x86_64 ${KOVREL_STATIC_BUILD} -DKOVREL_FULLY_STATIC=ON)
kovrel_release_build(linux-aarch64 ${KOVREL_ARM64_BUILD} -DKOVREL_FULLY_STATIC=ON
  -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake)
kovrel_release_build(windows ${KOVREL_WINDOWS_BUILD}
  -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake)
# The page, for every release: the web preset tests it (in two browsers, against the tool).
kovrel_release_build(web ${KOVREL_WEB_BUILD} -DCMAKE_BUILD_TYPE=MinSizeRel
  -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/emscripten.cmake -DKOVREL_BUILD_TESTS=OFF)

if(NOT KOVREL_BUILD_TESTS)
  return()
endif()

# Each build's own suite: the static one natively, the ARM one under qemu-user, the Windows
# one under Wine (eight at a time, so that Wine's waits overlap).
foreach(build IN ITEMS linux-x86_64 linux-aarch64 windows)
  add_test(NAME release-${build}
    COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${PROJECT_BINARY_DIR}/${build} -j8
            --output-on-failure --no-tests=error)
endforeach()

# The shipped binaries as a user runs them: the same images from every one of them, the
# static ones with no loader and no library, hardened; and the static x86_64 one alone in an
# empty root (as root only: chroot needs it).
find_program(KOVREL_HARDENING_CHECK hardening-check)
find_program(KOVREL_QEMU NAMES qemu-aarch64-static qemu-aarch64)
find_program(KOVREL_WINE NAMES wine64 PATHS /usr/lib/wine)
foreach(mode IN ITEMS binaries chroot)
  add_test(NAME release-${mode}
    COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DWORK_DIR=${PROJECT_BINARY_DIR}/tests/release-${mode}
            -DMAKEWORKLOAD=$<TARGET_FILE:makeworkload> -DSAMPLE_DIR=${PROJECT_BINARY_DIR}/sample
            -DNATIVE=$<TARGET_FILE:kovrelinjector>
            -DSTATIC=${KOVREL_STATIC_BUILD}/kovrelinjector
            -DARM64=${KOVREL_ARM64_BUILD}/kovrelinjector
            -DWINDOWS=${KOVREL_WINDOWS_BUILD}/kovrelinjector.exe
            -DWINE_PREFIX=${KOVREL_WINDOWS_BUILD}/wine "-DWINE=${KOVREL_WINE}"
            "-DQEMU=${KOVREL_QEMU}" -DREADELF=${CMAKE_READELF}
            "-DHARDENING_CHECK=${KOVREL_HARDENING_CHECK}"
            -P ${PROJECT_SOURCE_DIR}/tests/release.cmake)
endforeach()
set_tests_properties(release-chroot PROPERTIES SKIP_REGULAR_EXPRESSION "chroot needs root")
