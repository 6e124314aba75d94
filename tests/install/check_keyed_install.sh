#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Configures a build with a deployment key (from a key file), builds the library alone and
# installs it into a scratch prefix, all under umask 077: the installed library, which holds the
# key, must be readable by its owner alone, and the folders it lies in readable by all.
#
# Usage: check_keyed_install.sh SOURCE_DIR [cmake options...]
set -euo pipefail
source_dir=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
umask 077
printf 'PASSWD_DES_KEY=0123456789abcdef\nPASSWD_DES_IV=fedcba9876543210\n' >"$scratch/des-key"
cmake -S "$source_dir" -B "$scratch/build" -G Ninja -DPASSWD_BUILD_TESTS=OFF -DPASSWD_MAN=OFF \
  -DPASSWD_DES_KEY_FILE="$scratch/des-key" "$@" >/dev/null
cmake --build "$scratch/build" --target passwd -j 4 >/dev/null
cmake --install "$scratch/build" --prefix "$scratch/prefix" --component library >/dev/null
library=$(find "$scratch/prefix" -type f -name 'libpasswd.so.1*')
[ -n "$library" ] || { echo "not installed: libpasswd.so.1"; exit 1; }
mode=$(stat -c %a "$library")
[ "$mode" = 600 ] || { echo "a keyed library is installed with mode $mode"; exit 1; }
narrow=$(find "$scratch/prefix" -type d ! -perm 0755 -printf '%m %P\n')
[ -z "$narrow" ] || { echo "folders installed under umask 077 keep others out:"; echo "$narrow"; exit 1; }
echo "keyed library installed with mode $mode"
