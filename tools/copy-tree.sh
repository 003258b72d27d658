#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Copies the project's source tree, the one place that says what belongs to
# it, for every script and test that needs a copy.
#
# Usage: bash tools/copy-tree.sh SRC DEST [TAR_OPTION...]
#
# Contract:
# - In a git checkout, the files git knows, uncommitted changes and new files
#   included, tracked files deleted in the work tree left out; elsewhere
#   (an unpacked tarball, a packager's tree) every file.
# - Either way without what is not the project's source: git's data, build
#   trees (build/, build-*/, a packager's obj-*/, any directory holding a
#   CMakeCache.txt), a debian/ at the top, which is a distribution's
#   packaging (the project's own lies in dist/debian), and quilt's .pc/ at
#   the top, which `dpkg-source -x` of a 3.0 (quilt) package makes beside
#   that debian/.
# - DEST is made where missing; files keep their modes, and are written as
#   owned by root where the caller is root. TAR_OPTIONs go to the tar that
#   writes DEST.
set -euo pipefail
[ $# -ge 2 ] || {
  echo "usage: bash tools/copy-tree.sh SRC DEST [TAR_OPTION...]" >&2
  exit 2
}
src=$1 dest=$2
shift 2
mkdir -p "$dest"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
  [ "$(git -C "$src" rev-parse --show-toplevel)" = "$(cd "$src" && pwd -P)" ]; then
  (
    cd "$src"
    mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard)
    # Build trees of any other name: the directories holding a CMakeCache.txt.
    trees=()
    for f in "${files[@]}"; do
      case $f in */CMakeCache.txt) trees+=("${f%CMakeCache.txt}") ;; esac
    done
    for f in "${files[@]}"; do
      case $f in debian/* | .pc/* | build/* | build-*/* | obj-*/*) continue ;; esac
      for tree in "${trees[@]}"; do
        case $f in "$tree"*) continue 2 ;; esac
      done
      if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
    done | tar --null --no-recursion --owner=0 --group=0 -cf - -T -
  ) | tar -C "$dest" "$@" -xf -
else
  tar -C "$src" --exclude=./.git --exclude=./build --exclude='./build-*' --exclude='./obj-*' \
    --exclude=./debian --exclude=./.pc --exclude-tag-all=CMakeCache.txt --owner=0 --group=0 -cf - . |
    tar -C "$dest" "$@" -xf -
fi
