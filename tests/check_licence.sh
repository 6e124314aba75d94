#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Every tracked source, script, build and packaging file names the licence in one of its first
# three lines. Data (the fuzzing corpus), prose (*.md, NEWS) and the files whose formats allow no
# comment (debian/changelog, debian/source/format) are left out; debian/copyright states the
# licence itself. Skipped (77) outside a git checkout, where the list of tracked files is unknown.
#   check_licence.sh SOURCE_DIR
set -euo pipefail
cd "$1"
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "not a git checkout"; exit 77; }
[ -f LICENSE ] || { echo "LICENSE is missing"; exit 1; }
status=0
while IFS= read -r file; do
  case $file in
    fuzz/corpus/* | *.md | LICENSE | NEWS | debian/changelog | debian/source/format | debian/copyright) continue ;;
  esac
  [ -f "$file" ] || continue
  if ! head -n 3 "$file" | grep -q 'SPDX-License-Identifier: LGPL-2.1-or-later'; then
    echo "$file: no SPDX-License-Identifier line"
    status=1
  fi
done < <(git ls-files)
exit $status
