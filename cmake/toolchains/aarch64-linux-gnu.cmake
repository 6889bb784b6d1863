# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu). Target programs run under qemu user-mode emulation;
# ctest and gtest_discover_tests go through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# readelf's name for it, for the checks of the built module.
set(QF_ELF_MACHINE AArch64)

set(QF_CROSS_TRIPLET aarch64-linux-gnu)
# Debian's cross compilers are configured for this tree, so no --sysroot is
# given; it is the root of the target's libraries for the finders and qemu.
set(QF_CROSS_ROOT /usr/${QF_CROSS_TRIPLET})

set(CMAKE_C_COMPILER ${QF_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QF_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH ${QF_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user installs qemu-aarch64, qemu-user-static qemu-aarch64-static.
# -L makes the emulated loader take ld-linux-aarch64.so.1, libc and libstdc++
# from the cross tree; absolute paths outside it (the build tree, where the
# module and its $ORIGIN neighbours live) fall through to the real file system.
find_program(QF_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(QF_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QF_QEMU_AARCH64} -L ${QF_CROSS_ROOT})
else()
  message(WARNING "qemu-aarch64 not found (Debian package qemu-user): "
                  "the aarch64 programs build but the tests cannot run")
endif()
