#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Every file the project ships states its licence, so that a packager can
# write the copyright file from the tree alone: in its own comment, or, for
# a format without comments, in FILE.license beside it.
# Usage: licence_test.sh SOURCE_DIR
set -eu
. "${0%/*}/verdicts.sh"
src=$1
[ -f "$src/LICENSE" ] || fail "no LICENSE in $src"
# The same text where REUSE's tools look for it (reuse lint).
[ -f "$src/LICENSES/MIT.txt" ] || fail "no LICENSES/MIT.txt in $src"
# The project's files are its directories and its top-level files. What a
# packager's tools add to the tree is theirs, not the project's, tracked or
# not (a packaging repository commits debian/ beside the upstream tree):
# debian/ and quilt's .pc/, rpm's lists in the build directory, build trees
# (each holds a CMakeCache.txt), build logs, the *.orig and *.rej of a patch,
# editor backups.
dirs='.ci bench cmake dist sample src tests tools'
shipped() {
  cd "$src"
  for f in ./*.md ./*.license ./.clang-format ./.gitignore ./.shellcheckrc ./CMakeLists.txt ./CMakePresets.json ./LICENSE ./LICENSES/*; do
    [ ! -f "$f" ] || echo "$f"
  done
  # shellcheck disable=SC2086 # one word per directory
  find $dirs -type d -exec test -e '{}/CMakeCache.txt' \; -prune -o -type f \
    ! -name '*.orig' ! -name '*.rej' ! -name '*~' ! -name '.*.sw?' ! -name '*.log' -print | sed 's|^|./|'
}
# A tracked file in a place of the packager's tools (see above).
packagers() {
  case $1 in
    debian/* | .pc/*) return 0 ;;
    # rpm writes its lists at the top of the tree it builds in.
    */*.list) return 1 ;;
    *.list | *.log | *.orig | *.rej | *~ | .*.sw? | */.*.sw?) return 0 ;;
  esac
  return 1
}
files=$(shipped)
# Another's work kept as it is carries its own licence, named beside it:
# the SPDX 2.3 schema the release's bill of materials is checked against.
third_party='./.ci/spdx-2.3-schema.json:CC-BY-3.0'
missing=$(printf '%s\n' "$files" | while read -r f; do
  case $f in ./LICENSE | ./LICENSES/* | *.license) continue ;; esac
  licence=MIT
  for entry in $third_party; do
    [ "${entry%%:*}" != "$f" ] || licence=${entry#*:}
  done
  [ -f "$src/$f.license" ] && f=$f.license
  # REUSE-IgnoreStart: the texts looked for, not this file's own lines
  grep -qE "SPDX-License-Identifier: $licence([^A-Za-z0-9.+-]|\$)" "$src/$f" || printf ' %s' "$f"
done)
[ -z "$missing" ] || fail "no SPDX-License-Identifier line in:$missing"
# REUSE-IgnoreEnd
# In a git checkout, every file the project tracks must be among those
# looked at, so that a new place in the tree is not left unchecked.
if top=$(git -C "$src" rev-parse --show-toplevel 2>/dev/null) && [ "$(cd "$top" && pwd -P)" = "$(cd "$src" && pwd -P)" ]; then
  outside=$(git -C "$src" ls-files | while read -r f; do
    [ ! -e "$src/$f" ] || packagers "$f" || printf '%s\n' "$files" | grep -qxF "./$f" || printf ' %s' "$f"
  done)
  [ -z "$outside" ] || fail "tracked, but not among the files this test checks (add their place to $0):$outside"
fi
echo "licence: ok"
