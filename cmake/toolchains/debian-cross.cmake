# SPDX-License-Identifier: LGPL-2.1-or-later
# What the cross toolchains of this folder share: a Debian multiarch cross-build. The compilers
# are Debian's g++-<triplet> packages; headers and libraries of the target are the :<arch>
# development packages installed beside the native ones (scripts/setup --cross), so the sysroot
# is the machine's own root and CMake looks into lib/<triplet> for them. Test binaries, and the
# programs tests start, run through the user-mode emulator; the target's dynamic loader and
# libraries are found at their multiarch paths, so the emulator needs no QEMU_LD_PREFIX. A build
# without the tests (-DPASSWD_BUILD_TESTS=OFF) needs no emulator.
#
# Set before including: PASSWD_CROSS_TRIPLET, PASSWD_CROSS_PROCESSOR, PASSWD_CROSS_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${PASSWD_CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${PASSWD_CROSS_TRIPLET})
set(CMAKE_C_COMPILER ${PASSWD_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PASSWD_CROSS_TRIPLET}-g++)
# Debian's wrapper limits pkg-config to the target's .pc files.
set(PKG_CONFIG_EXECUTABLE ${PASSWD_CROSS_TRIPLET}-pkg-config CACHE FILEPATH "pkg-config of the target")
# The emulator as the PATH has it; none is no error here (tests/CMakeLists.txt refuses a build
# with tests and no emulator).
find_program(PASSWD_CROSS_EMULATOR_PATH ${PASSWD_CROSS_EMULATOR} NO_CMAKE_SYSTEM_PATH)
if(PASSWD_CROSS_EMULATOR_PATH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PASSWD_CROSS_EMULATOR_PATH})
endif()
# Programs (nm, scdoc, the shell) are the host's; libraries, headers and packages the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
