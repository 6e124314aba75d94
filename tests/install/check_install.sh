#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the build tree into a scratch prefix and builds a consumer against it twice: with
# pkg-config and with find_package. Both consumers must run, and so must the installed passwdctl
# without help from the environment. The header compiles as C89 and as C++98 and C++11.
#
# Environment: CC and CXX, the compilers of the build (default cc, c++); in a cross-build also PKG_CONFIG,
# the target's pkg-config, PASSWD_TOOLCHAIN_FILE, the build's toolchain file, and
# PASSWD_EMULATOR, which runs the consumers. PASSWD_MAN=ON: the manual pages are installed too.
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib*/ | head -n 1)
for f in "$libdir"libpasswd.so "$libdir"libpasswd.so.1 "$prefix/include/libpasswd.h" \
         "$libdir"pkgconfig/libpasswd.pc "$libdir"cmake/libpasswd/libpasswdConfig.cmake; do
  [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done
if [ "${PASSWD_MAN:-OFF}" = ON ]; then
  for f in man3/libpasswd.3 man3/passwd_add_user.3 man3/passwd_add_user_with_groups.3 \
           man8/passwdctl.8; do
    [ -s "$prefix/share/man/$f" ] || { echo "not installed: share/man/$f"; exit 1; }
  done
fi

cc=${CC:-cc}
cxx=${CXX:-c++}
pkg_config=${PKG_CONFIG:-pkg-config}
emulator=()
[ -n "${PASSWD_EMULATOR:-}" ] && emulator=("$PASSWD_EMULATOR")
toolchain=()
[ -n "${PASSWD_TOOLCHAIN_FILE:-}" ] && toolchain=("-DCMAKE_TOOLCHAIN_FILE=$PASSWD_TOOLCHAIN_FILE")

export PKG_CONFIG_PATH=${libdir}pkgconfig
strict=(-pedantic-errors -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include")
"$cc" -std=c89 "${strict[@]}" "$source_dir/consumer.c"
for std in c++98 c++11; do "$cxx" -std=$std "${strict[@]}" "$source_dir/header.cpp"; done
"$cc" "$source_dir/consumer.c" -o "$scratch/consumer-pc" \
  $("$pkg_config" --cflags --libs libpasswd libpasswd-device) -Wl,-rpath,"$libdir"
"${emulator[@]}" "$scratch/consumer-pc"

cmake -S "$source_dir" -B "$scratch/consumer-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  "${toolchain[@]}" >/dev/null
cmake --build "$scratch/consumer-build" >/dev/null
"${emulator[@]}" "$scratch/consumer-build/consumer"

# The tool finds the installed libraries through its run path alone.
env -u LD_LIBRARY_PATH "${emulator[@]}" "$prefix/sbin/passwdctl" --version >/dev/null
