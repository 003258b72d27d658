#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The licence test in a Debian packaging repository (git-buildpackage's
# layout: the upstream tree with dist/debian copied to debian/ and committed),
# with quilt's .pc/, rpm's lists, stray build logs and editor files in it:
# it passes there, and still fails once a new source file of the project
# without its licence line is committed.
# Usage: licence_repo_test.sh SOURCE_DIR
set -eu
. "${0%/*}/verdicts.sh"
src=$1
command -v git >/dev/null || skip "git not found (Debian's git): the packaging repository cannot be made"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
repo=$tmp/quorvane-launcher
mkdir "$repo"
copy_source "$src" "$repo"
# An unpacked source package has quilt's .pc/ already: the copy leaves it
# out, as it leaves out debian/.
[ ! -e "$repo/.pc" ] || fail "the copy of $src holds quilt's .pc/: tools/copy-tree.sh must leave it out"
cp -R "$repo/dist/debian" "$repo/debian"
# What quilt, dpkg-buildpackage, debhelper, rpm and editors leave.
mkdir "$repo/.pc"
echo 2 >"$repo/.pc/.version"
: >"$repo/.pc/applied-patches"
for f in ../quorvane-launcher_1.0.0-1_amd64.build debian/quorvane-launcher.debhelper.log build.log \
  tests/install.log debugsourcefiles.list elfbins.list src/launcher.cpp.orig src/launcher.cpp~ src/.launcher.cpp.swp; do
  echo "made by a tool" >"$repo/$f"
done
git() { command git -C "$repo" -c user.name=packager -c user.email=packager@example.org -c init.defaultBranch=main "$@"; }
git init -q
git add -A -f
git commit -q -m "upstream tree with debian/"
out=$(sh "${0%/*}/licence_test.sh" "$repo" 2>&1) || fail "in a packaging repository: $out"

printf 'int extra;\n' >"$repo/src/extra.cpp"
git add src/extra.cpp
git commit -q -m "a new source file"
if out=$(sh "${0%/*}/licence_test.sh" "$repo" 2>&1); then
  fail "a new source file without its licence line passed in a packaging repository: $out"
fi
case $out in
  *"no SPDX-License-Identifier line in: ./src/extra.cpp") ;;
  *) fail "the licence test failed for another reason than src/extra.cpp: $out" ;;
esac
echo "licence_repo: ok"
