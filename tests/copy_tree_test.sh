#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The copier of the source tree (tools/copy-tree.sh), which every test that
# builds a copy uses: from a git checkout and from a tree without git, it
# copies the project's files, new ones included, and leaves out git's data,
# a packaging debian/ with quilt's .pc/ beside it, and build trees, whatever
# their names.
# Usage: copy_tree_test.sh SOURCE_DIR
set -eu
. "${0%/*}/verdicts.sh"
export LC_ALL=C
copier=$1/tools/copy-tree.sh
command -v git >/dev/null || skip "git not found (Debian's git): no checkout to copy from"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tree=$tmp/tree
want="src/launcher.cpp
src/new.cpp
tests/data/case.txt"
for f in $want build/CMakeCache.txt build-arm64/launcher.o obj-x86_64-linux-gnu/launcher \
  debian/rules .pc/applied-patches mybuild/CMakeCache.txt mybuild/tests/launcher_tests cmake-build-debug/sub/CMakeCache.txt \
  cmake-build-debug/sub/launcher; do
  mkdir -p "$tree/${f%/*}"
  echo "$f" >"$tree/$f"
done
git() { command git -C "$tree" -c user.name=tester -c user.email=tester@example.org -c init.defaultBranch=main "$@"; }
git init -q
git add src/launcher.cpp tests/data/case.txt
git commit -q -m "the tracked files"

# copied FROM: the files the copier writes from FROM, one a line, sorted.
copied() {
  rm -rf "$tmp/copy"
  bash "$copier" "$1" "$tmp/copy"
  (cd "$tmp/copy" && find . -type f | sed 's|^\./||' | sort)
}
got=$(copied "$tree")
[ "$got" = "$want" ] || fail "from a git checkout the copy holds:
$got
instead of:
$want"
rm -rf "$tree/.git"
got=$(copied "$tree")
[ "$got" = "$want" ] || fail "from a tree without git the copy holds:
$got
instead of:
$want"
echo "copy_tree: ok"
