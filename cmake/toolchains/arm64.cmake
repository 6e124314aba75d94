# SPDX-License-Identifier: LGPL-2.1-or-later
# 64-bit ARM (Debian arm64: AArch64), tests under qemu-aarch64-static.
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm64.cmake
set(PASSWD_CROSS_TRIPLET aarch64-linux-gnu)
set(PASSWD_CROSS_PROCESSOR aarch64)
set(PASSWD_CROSS_EMULATOR qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
