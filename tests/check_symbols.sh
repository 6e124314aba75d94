#!/usr/bin/env bash
# Compares the dynamic symbol table of the library with the list of exported names (one per
# line, '#' starts a comment: the list the version script is made from) and with the names the
# public header declares PASSWD_EXPORT, checks that the library's calls of its exported
# functions stay inside it, and that the device services stay undefined.
#   check_symbols.sh LIBRARY EXPORTS_LIST HEADER
set -euo pipefail
lib=$1
list=$2
header=$3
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
# The library's calls of its own exported functions are bound inside it (-Bsymbolic-functions):
# no dynamic relocation names one, so no host's function of the same name can take its place.
# The data objects keep theirs, as a host's executable may hold the copies of pk and pi.
functions=$(nm -D --defined-only "$lib" | awk '$2 == "T" || $2 == "W" {print $3}' | sed 's/@.*//' |
  sort -u)
relocated=$(readelf -rW "$lib" | awk 'NF >= 5 {print $5}' | sed 's/@.*//' | sort -u)
bound=$(comm -12 <(echo "$functions") <(echo "$relocated"))
if [ -n "$bound" ]; then
  echo "exported functions that the library reaches through a dynamic relocation:"
  echo "$bound"
  exit 1
fi
undefined=$(nm -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//')
for service in SYSLOG_flag_get SYSLOG_message lh_process_self_name_get lh_process_self_pid_get; do
  if ! grep -qx "$service" <<<"$undefined"; then
    echo "$service is not an undefined reference of $lib"
    exit 1
  fi
done
for service in SYSLOG_flag_get SYSLOG_message lh_process_self_name_get lh_process_self_pid_get \
               lh_dir_is_exist lh_dir_create lh_dir_chown_recursive strlcpy; do
  if nm -D --defined-only "$lib" | awk '{print $3}' | grep -qx "$service"; then
    echo "$service is defined in $lib; the host must provide it"
    exit 1
  fi
done
echo "exported: $(wc -l <<<"$defined") names, as expected"
