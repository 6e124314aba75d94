#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Compares the dynamic symbol table of the library with the list of exported names (one per
# line, '#' starts a comment: the list the version script is made from) and with the names the
# public header declares PASSWD_EXPORT, checks the sizes of the exported data objects, checks
# that the library's calls of its exported functions stay inside it, and that the device
# services (the device stand-in's list of exported names) stay undefined. NM and READELF name
# the tools to read the library with (the target's in a cross-build; default nm and readelf).
#   check_symbols.sh LIBRARY EXPORTS_LIST HEADER DEVICE_EXPORTS_LIST
set -euo pipefail
lib=$1
list=$2
header=$3
services=$(sed 's/#.*//' "$4" | tr -d ' \t' | grep -v '^$')
nm() { command "${NM:-nm}" "$@"; }
expected=$(sed 's/#.*//' "$list" | tr -d ' \t' | grep -v '^$' | sort -u)
# Declarations may span lines: join them (without the preprocessor's lines), then take the name
# in front of '(', '[' or ';'.
declared=$(grep -v '^#' "$header" | tr '\n' ' ' | grep -oE 'PASSWD_EXPORT +[A-Za-z_][^;([]*[(;[]' |
  sed -E 's/[(;[]$//; s/.*[ *]//' | sort -u)
if [ "$declared" != "$expected" ]; then
  echo "the export list and the header differ (< list, > header):"
  diff <(echo "$expected") <(echo "$declared") || true
  exit 1
fi
defined=$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | sort -u)
if [ "$defined" != "$expected" ]; then
  echo "exported symbols differ (< expected, > found):"
  diff <(echo "$expected") <(echo "$defined") || true
  exit 1
fi
# The data objects keep their sizes on every architecture: 8-byte key and IV, a 4-byte int.
for object in pk:8 pi:8 shmem_init_err_t:4; do
  name=${object%%:*}
  size=$(nm -D -S --defined-only "$lib" | awk -v n="$name" '{sub(/@.*/, "", $4)} $4 == n {print $2}')
  if [ -z "$size" ] || [ $((16#$size)) -ne "${object##*:}" ]; then
    echo "$name has size ${size:-(none)} (hex), expected ${object##*:} bytes"
    exit 1
  fi
done
# The library's calls of its own exported functions are bound inside it (-Bsymbolic-functions):
# no dynamic relocation names one, so no host's function of the same name can take its place.
# The data objects keep theirs, as a host's executable may hold the copies of pk and pi.
functions=$(nm -D --defined-only "$lib" | awk '$2 == "T" || $2 == "W" {print $3}' | sed 's/@.*//' |
  sort -u)
relocated=$("${READELF:-readelf}" -rW "$lib" | awk 'NF >= 5 {print $5}' | sed 's/@.*//' | sort -u)
bound=$(comm -12 <(echo "$functions") <(echo "$relocated"))
if [ -n "$bound" ]; then
  echo "exported functions that the library reaches through a dynamic relocation:"
  echo "$bound"
  exit 1
fi
undefined=$(nm -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//')
# The event log and the process name and id are used on every path; the others only by some.
for service in SYSLOG_flag_get SYSLOG_message lh_process_self_name_get lh_process_self_pid_get; do
  if ! grep -qx "$service" <<<"$services"; then
    echo "$service is not in the device's list of exported names"
    exit 1
  fi
  if ! grep -qx "$service" <<<"$undefined"; then
    echo "$service is not an undefined reference of $lib"
    exit 1
  fi
done
for service in $services; do
  if nm -D --defined-only "$lib" | awk '{print $3}' | grep -qx "$service"; then
    echo "$service is defined in $lib; the host must provide it"
    exit 1
  fi
done
echo "exported: $(wc -l <<<"$defined") names, as expected"
