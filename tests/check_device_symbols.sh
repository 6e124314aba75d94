#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Checks that the device stand-in's dynamic symbol table is exactly its list of exported names
# (the device services; one per line, '#' starts a comment). NM names the nm to read the library
# with (the target's in a cross-build; default nm).
#   check_device_symbols.sh LIBRARY EXPORTS_LIST
set -euo pipefail
lib=$1
expected=$(sed 's/#.*//' "$2" | tr -d ' \t' | grep -v '^$' | sort -u)
defined=$("${NM:-nm}" -D --defined-only "$lib" | awk '$2 != "A" {print $3}' | sort -u)
if [ "$defined" != "$expected" ]; then
  echo "exported symbols of $lib differ (< expected, > found):"
  diff <(echo "$expected") <(echo "$defined") || true
  exit 1
fi
echo "exported: the $(wc -l <<<"$defined") device services, as expected"
