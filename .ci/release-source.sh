#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Says what a release is made of, before anything is made: HEAD of this
# tree, a clean git checkout; or a published tarball, which this tree must
# be the unpacked contents of (its scripts make the release).
#
# Usage: bash .ci/release-source.sh [TARBALL]
#   TARBALL  the published tarball; without it, and where this tree is no
#            checkout with a commit, ../quorvane-launcher-VERSION.tar.gz
#            beside this tree
#
# Contract:
# - Prints one line "NAME VERSION COMMIT EPOCH TARBALL": NAME is
#   quorvane-launcher-VERSION, VERSION project()'s, COMMIT the commit, EPOCH
#   its time (a tarball's: its members' time), TARBALL the tarball's
#   absolute path, or "-" for HEAD, whose tarball is still to be made.
# - Refuses, with one line "release: ..." on stderr and status 1: a working
#   tree that differs from HEAD (naming the files), or from the tarball; a
#   tarball that is none, holds another top directory or names no commit.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
tree=$PWD
# shellcheck source=release-common.sh
. .ci/release-common.sh
given=$(from_caller "${1-}")

if [ -z "$given" ] && [ "$(git -C "$tree" rev-parse --show-toplevel 2>/dev/null)" = "$tree" ] &&
  git -C "$tree" rev-parse --verify -q HEAD >/dev/null; then
  # The tarball is HEAD: whatever differs from it would be left out.
  dirty=$(git status --porcelain=v1 --untracked-files=all | cut -c 4- | tr '\n' ' ')
  [ -z "$dirty" ] || fail "the working tree differs from HEAD, commit or remove: ${dirty% }"
  version=$(git show HEAD:CMakeLists.txt | sh tools/version.sh - 2>/dev/null) ||
    fail "CMakeLists.txt at HEAD has no project(quorvane-launcher VERSION ...)"
  echo "quorvane-launcher-$version $version $(git rev-parse HEAD) $(git log -1 --format=%ct HEAD) -"
  exit 0
fi

if [ -z "$given" ]; then
  version=$(sh tools/version.sh "$tree" 2>/dev/null) || fail "$tree is no git checkout with a commit, nor the tree of a release's tarball"
  given=$(dirname "$tree")/quorvane-launcher-$version.tar.gz
  [ -f "$given" ] || fail "$tree is no git checkout with a commit, and quorvane-launcher-$version.tar.gz is not beside it: give the published tarball (bash .ci/release.sh --tarball FILE OUT)"
fi
[ -f "$given" ] || fail "--tarball $given: no such file"
given=$(cd "$(dirname "$given")" && pwd)/$(basename "$given")
# Its one top directory and its members' time; this tree must be what it
# holds.
info=$(records tarball "$given" "$tree") || exit 1
read -r name epoch <<<"$info"
case $name in quorvane-launcher-[0-9]*) ;; *) fail "$given holds $name/, not quorvane-launcher-VERSION/" ;; esac
commit=$(gzip -dc "$given" | git get-tar-commit-id 2>/dev/null) || true
[[ $commit =~ ^[0-9a-f]{40}$ ]] || fail "$given names no commit in its header (it is no git archive tarball)"
echo "$name ${name#quorvane-launcher-} $commit $epoch $given"
