#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Renders each manual page of a list (one path per line) as a reader at an 80-column terminal
# sees it, and fails on any warning of man or groff. A link page (".so manN/page.N") must name a
# page of the same tree; it is rendered through that tree. With the list of exported names as
# well, every exported function must have a page of its own name in section 3 (a page or a
# link), and every exported data object must be described on one.
#   check_man_pages.sh PAGE_LIST [EXPORTS_LIST]
set -euo pipefail
list=$1
exports=${2:-}
status=0
if [ -n "$exports" ]; then
  for name in $(sed 's/#.*//' "$exports" | awk 'NF > 0 {print $1}'); do
    if [[ $name == passwd_* ]]; then
      grep -q "/man3/$name\.3\$" "$list" || { echo "no manual page for $name"; status=1; }
    # In roff a name may follow a font change such as \fB.
    elif ! grep -qE "(^|[^A-Za-z0-9_]|\\\\f[BIR])$name([^A-Za-z0-9_]|\$)" $(grep '\.3$' "$list"); then
      echo "no manual page describes $name"
      status=1
    fi
  done
fi
while IFS= read -r page; do
  [ -n "$page" ] || continue
  if [ ! -s "$page" ]; then
    echo "$page: missing or empty"
    status=1
    continue
  fi
  first=$(head -n 1 "$page")
  if [[ $first == .so\ * ]]; then
    target=$(dirname "$(dirname "$page")")/${first#.so }
    if [ ! -s "$target" ]; then
      echo "$page: links to ${first#.so }, which is not there"
      status=1
      continue
    fi
    page=$target
  fi
  warnings=$(cd "$(dirname "$page")" && LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
done <"$list"
[ $status -eq 0 ] && echo "$(grep -c . "$list") pages render without warnings"
exit $status
