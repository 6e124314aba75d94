#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The version stands in one place, project(VERSION) in CMakeLists.txt; what repeats it must
# agree: the top entry of NEWS ("libpasswd VERSION") and of debian/changelog ("libpasswd
# (VERSION)" or "libpasswd (VERSION-REVISION)"), and scripts/version, which prints it.
# docs/cross-building.md repeats no version at all: its examples write <version>.
#   check_version.sh SOURCE_DIR VERSION
set -euo pipefail
cd "$1"
version=$2
news=$(grep -m1 -v '^[[:space:]]*$' NEWS)
if [ "$news" != "libpasswd $version" ]; then
  echo "NEWS begins with '$news', not 'libpasswd $version': add the entry of $version on top"
  exit 1
fi
changelog=$(head -n 1 debian/changelog)
if ! [[ $changelog =~ ^libpasswd\ \(${version//./\\.}(-[^\)]*)?\)\  ]]; then
  echo "debian/changelog begins with '$changelog', not with version $version (dch -v $version)"
  exit 1
fi
printed=$(bash scripts/version)
if [ "$printed" != "$version" ]; then
  echo "scripts/version prints '$printed', not $version"
  exit 1
fi
if grep -nE '[0-9]+\.[0-9]+\.[0-9]+' docs/cross-building.md; then
  echo "docs/cross-building.md names a version (above), which goes stale: write <version>"
  exit 1
fi
