#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The packaging in dist/ is of this version, the one project() gives: the
# newest entry of dist/debian/changelog (upstream part of its version), the
# spec's Version and its newest %changelog entry.
# Usage: packaging_versions_test.sh SOURCE_DIR VERSION
set -eu
. "${0%/*}/verdicts.sh"
export LC_ALL=C
src=$1 version=$2
changelog=$src/dist/debian/changelog spec=$src/dist/rpm/quorvane-launcher.spec
[ -f "$changelog" ] || fail "no $changelog"
[ -f "$spec" ] || fail "no $spec"
# "quorvane-launcher (VERSION-REVISION) DISTRIBUTION; urgency=..."
top=$(grep -m 1 '^[a-z]' "$changelog")
debian=$(printf '%s\n' "$top" | sed -n 's/^quorvane-launcher (\([^)]*\)) .*/\1/p')
[ -n "$debian" ] || fail "$changelog does not begin with an entry of quorvane-launcher: $top"
case $debian in
  *-*) ;;
  *) fail "$changelog: $debian has no Debian revision, which its 3.0 (quilt) format needs" ;;
esac
[ "${debian%-*}" = "$version" ] || fail "$changelog is at $debian, project() at $version: add an entry for $version-1"
got=$(sed -n 's/^Version:[ \t]*//p' "$spec")
[ "$got" = "$version" ] || fail "$spec has Version: $got, project() $version"
# "* DATE NAME <MAIL> - VERSION-RELEASE", the first line after %changelog.
entry=$(sed -n '/^%changelog/,$p' "$spec" | sed -n '2p')
case $entry in
  "* "*" - $version-"*) ;;
  *) fail "$spec: the newest %changelog entry is not of $version: $entry" ;;
esac
echo "packaging_versions: ok, dist/debian at $debian and the spec at $got, as project()"
