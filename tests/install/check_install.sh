#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the build tree as a device build does (docs/cross-building.md): into an image folder
# (DESTDIR) with the prefix /usr, under umask 077. Every folder of the image must have mode 0755
# and every file must be readable by all (a keyed library: by root alone), or no program but
# root's could load the library. Then it builds a consumer against the installation twice: with
# pkg-config and with find_package. Both consumers must run, and so must the installed passwdctl
# without help from the environment. The header compiles as C89 and as C++98 and C++11. Then the
# examples are built against the installed files and run, as root, in a sandbox of the installed
# passwdctl: each must do what it says (without root that part is skipped, status 77).
#   check_install.sh BUILD_DIR EXAMPLES_DIR
#
# Environment: CC and CXX, the compilers of the build (default cc, c++); in a cross-build also PKG_CONFIG,
# the target's pkg-config, PASSWD_TOOLCHAIN_FILE, the build's toolchain file, and
# PASSWD_EMULATOR, which runs the consumers. PASSWD_MAN=ON: the manual pages are installed too.
# PASSWD_DES_CONFIGURED=1: the build has a DES key, so the cipher example must succeed.
set -euo pipefail
build=$1
examples=$2
source_dir=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
image=$scratch/image
prefix=$image/usr
(umask 077 && DESTDIR=$image cmake --install "$build" --prefix /usr >/dev/null)
# A keyed library is readable by its owner alone (check_keyed_install.sh); any other file by all.
keyed=(-false)
[ "${PASSWD_DES_CONFIGURED:-0}" = 1 ] && keyed=(-name 'libpasswd.so.1.*' -perm 0600)
narrow=$(find "$image" \( \( -type d ! -perm 0755 \) -o \
  \( -type f ! -perm -0444 ! \( "${keyed[@]}" \) \) \) -printf '%m image/%P\n')
if [ -n "$narrow" ]; then
  echo "installed under umask 077, these keep other users out:"; echo "$narrow"; exit 1
fi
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

# ---- the examples ---------------------------------------------------------------------------
cmake -S "$examples" -B "$scratch/examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  "${toolchain[@]}" >/dev/null
cmake --build "$scratch/examples" >/dev/null
status=0
"${emulator[@]}" "$scratch/examples/encrypt_buffer" >"$scratch/out" 2>&1 || status=$?
if [ "$status" -ne $(( ${PASSWD_DES_CONFIGURED:-0} == 1 ? 0 : 1 )) ]; then
  echo "encrypt_buffer: status $status"; cat "$scratch/out"; exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "the examples that change accounts run in a sandbox, which needs root"
  [ "${PASSWD_REQUIRE_SANDBOX:-}" = 1 ] && exit 1
  exit 77
fi
ctl=("${emulator[@]}" "$prefix/sbin/passwdctl" --sandbox "$scratch/sandbox")
# example STATUS INPUT PROGRAM ARGS...: runs PROGRAM in the sandbox with INPUT as its first
# line of standard input, and wants STATUS.
example() {
  local want=$1 input=$2 status=0
  shift 2
  printf '%s\n' "$input" | "${ctl[@]}" shell -- "${emulator[@]}" "$scratch/examples/$1" "${@:2}" \
    >"$scratch/out" 2>&1 || status=$?
  if [ "$status" -ne "$want" ]; then
    echo "example $*: status $status, expected $want:"; cat "$scratch/out"; exit 1
  fi
}
"${ctl[@]}" check --shell /bin/sh >"$scratch/out" || { cat "$scratch/out"; exit 1; }
example 0 'First-Passw0rd' create_operator op1
"${ctl[@]}" show op1 >"$scratch/show"
for line in 'home:             /mnt/config/home/op1' 'groups:           users admin' \
            'password:         sha512-crypt' 'privilege level:  15'; do
  grep -qxF "$line" "$scratch/show" || { echo "create_operator: no '$line' in:"; cat "$scratch/show"; exit 1; }
done
example 0 'Second-Passw0rd' change_password op1
example 1 'First-Passw0rd' change_password op1
grep -qxF 'change_password: op1 used this password before; choose another' "$scratch/out" ||
  { echo "change_password: not refused for its history:"; cat "$scratch/out"; exit 1; }
# The reason of a failure, through the installed header and the library's LIBPASSWD_1.1.
example 1 'Third-Passw0rd' create_operator root
grep -qxF 'create_operator: root could not be created: the account has UID 0 and is not created or deleted here' \
  "$scratch/out" || { echo "create_operator: no reason in:"; cat "$scratch/out"; exit 1; }
example 2 'Third-Passw0rd' create_operator 4711
example 0 'Second-Passw0rd' verify_password op1
example 1 'First-Passw0rd' verify_password op1
example 0 '' list_accounts
grep -qE '^op1 +uid [0-9]+ +/mnt/config/home/op1 +password$' "$scratch/out" ||
  { echo "list_accounts: no line of op1 in:"; cat "$scratch/out"; exit 1; }
