#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Every file of the source tree states its licence, so that a packager can
# write the copyright file from the tree alone: in its own comment, or, for
# a format without comments, in FILE.license beside it.
# Usage: licence_test.sh SOURCE_DIR
set -eu
. "${0%/*}/verdicts.sh"
src=$1
[ -f "$src/LICENSE" ] || fail "no LICENSE in $src"
# Build trees inside the source tree (build/, a packager's obj-*/) are no
# part of it: each holds a CMakeCache.txt.
# A worktree's or a submodule's .git is a file, and no part of the tree either.
missing=$(cd "$src" && find . \( -name .git -o -type d -exec test -e '{}/CMakeCache.txt' \; \) -prune -o -type f -print |
  while read -r f; do
    case $f in ./LICENSE | *.license) continue ;; esac
    [ -f "$f.license" ] && f=$f.license
    grep -q 'SPDX-License-Identifier: MIT' "$f" || printf ' %s' "$f"
  done)
[ -z "$missing" ] || fail "no SPDX-License-Identifier line in:$missing"
echo "licence: ok"
