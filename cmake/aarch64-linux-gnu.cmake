# Cross-compiles for 64-bit ARM Linux (Raspberry Pi OS 64-bit, ARM laptops and servers) with
# Debian's g++-aarch64-linux-gnu. Tests, and build steps that run a program of ours, go
# through qemu-aarch64-static (Debian's qemu-user-static), which finds the target's loader
# and libraries under the cross toolchain's root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)

# zlib for the target: Debian's zlib1g-dev:arm64, downloaded and unpacked here, never
# installed (a second architecture's C library on the host makes the tests under qemu hang).
set(KOVREL_AARCH64_ZLIB /opt/kovrelinjector/aarch64-zlib CACHE PATH
    "Where zlib1g-dev:arm64 is unpacked (dpkg-deb -x)")
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${KOVREL_AARCH64_ZLIB})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KOVREL_QEMU NAMES qemu-aarch64-static qemu-aarch64 NO_CMAKE_FIND_ROOT_PATH)
if(KOVREL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KOVREL_QEMU} -L /usr/${triple})
endif()
