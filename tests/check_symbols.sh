#!/usr/bin/env bash
# Compares the dynamic symbol table of the library with the expected names (one per line in the
# *.txt files of a folder), and checks that the device services stay undefined.
set -euo pipefail
lib=$1
expected_dir=$2
expected=$(cat "$expected_dir"/*.txt | sort -u)
defined=$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | sort -u)
if [ "$defined" != "$expected" ]; then
  echo "exported symbols differ (< expected, > found):"
  diff <(echo "$expected") <(echo "$defined") || true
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
