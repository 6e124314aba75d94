#!/usr/bin/env bash
# Checks that the device stand-in's dynamic symbol table is exactly the device services. NM names
# the nm to read the library with (the target's in a cross-build; default nm).
set -euo pipefail
lib=$1
expected=$(printf '%s\n' SYSLOG_flag_get SYSLOG_message lh_process_self_name_get \
  lh_process_self_pid_get lh_dir_is_exist lh_dir_create lh_dir_chown_recursive strlcpy | sort)
defined=$("${NM:-nm}" -D --defined-only "$lib" | awk '$2 != "A" {print $3}' | sort -u)
if [ "$defined" != "$expected" ]; then
  echo "exported symbols of $lib differ (< expected, > found):"
  diff <(echo "$expected") <(echo "$defined") || true
  exit 1
fi
echo "exported: the $(wc -l <<<"$defined") device services, as expected"
