# SPDX-License-Identifier: LGPL-2.1-or-later
# 32-bit ARM (Debian armhf: ARMv7, hard float), tests under qemu-arm-static.
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
set(PASSWD_CROSS_TRIPLET arm-linux-gnueabihf)
set(PASSWD_CROSS_PROCESSOR arm)
set(PASSWD_CROSS_EMULATOR qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
