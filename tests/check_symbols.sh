#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Compares the dynamic symbol table of the library with the list of exported names (lines
# "NAME NODE RELEASE", '#' starts a comment: the list the version script is made from), name by
# name with its version node, and with the names the public header declares PASSWD_EXPORT;
# checks that each node is defined and inherits the one listed before it, the sizes of the
# exported data objects, that the library's calls of its exported functions stay inside it, and
# that the device services (the device stand-in's list of exported names) stay undefined. NM and
# READELF name the tools to read the library with (the target's in a cross-build; default nm and
# readelf).
#   check_symbols.sh LIBRARY EXPORTS_LIST HEADER DEVICE_EXPORTS_LIST
set -euo pipefail
lib=$1
list=$2
header=$3
services=$(sed 's/#.*//' "$4" | tr -d ' \t' | grep -v '^$')
nm() { command "${NM:-nm}" "$@"; }
listed=$(sed 's/#.*//' "$list" | awk 'NF > 0 {print $1 "@@" $2}' | sort -u)
expected=$(sed 's/@@.*//' <<<"$listed")
# Declarations may span lines: join them (without the preprocessor's lines), then take the name
# in front of '(', '[' or ';'.
declared=$(grep -v '^#' "$header" | tr '\n' ' ' | grep -oE 'PASSWD_EXPORT +[A-Za-z_][^;([]*[(;[]' |
  sed -E 's/[(;[]$//; s/.*[ *]//' | sort -u)
if [ "$declared" != "$expected" ]; then
  echo "the export list and the header differ (< list, > header):"
  diff <(echo "$expected") <(echo "$declared") || true
  exit 1
fi
# Each name as the default version of its node (name@@NODE).
versioned=$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $3}' | sort -u)
if [ "$versioned" != "$listed" ]; then
  echo "exported symbols or their version nodes differ (< expected, > found):"
  diff <(echo "$listed") <(echo "$versioned") || true
  exit 1
fi
defined=$(sed 's/@.*//' <<<"$versioned")
# The nodes, in the list's order, each after the first inheriting the one before it.
nodes=$(sed 's/#.*//' "$list" | awk 'NF > 0 && !seen[$2]++ {print $2}')
definitions=$("${READELF:-readelf}" -VW "$lib" | awk '
  /^Version definition section/ {on = 1; next}
  /^Version (needs|symbols) section/ {on = 0}
  on && /Name:/ {for (i = 1; i <= NF; i++) if ($i == "Name:") {name = $(i + 1)}
                 if (name !~ /\.so/) print name; last = name}
  on && /Parent 1:/ {print last " < " $NF}')
want=""
previous=""
for node in $nodes; do
  want+="$node"$'\n'
  [ -n "$previous" ] && want+="$node < $previous"$'\n'
  previous=$node
done
if [ "$(sort <<<"$definitions")" != "$(sort <<<"${want%$'\n'}")" ]; then
  echo "version nodes differ (< expected, > found; 'A < B': A inherits B):"
  diff <(sort <<<"${want%$'\n'}") <(sort <<<"$definitions") || true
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
echo "exported: $(wc -l <<<"$defined") names in $(wc -w <<<"$nodes") version nodes, as expected"
