#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Validates the files the install test installed and kept, with the tool
# their format has: the desktop entry with desktop-file-validate, the
# AppStream metainfo with appstreamcli. A test of its own for each, so that
# where a tool is missing only its check skips.
# Usage: validate_test.sh entry|metainfo KEPT_DIR
set -eu
. "${0%/*}/verdicts.sh"
export LC_ALL=C
kind=$1 kept=$2
case $kind in
  entry) tool=desktop-file-validate package=desktop-file-utils pattern='*.desktop' ;;
  metainfo) tool=appstreamcli package=appstream pattern='*.metainfo.xml' ;;
  *) fail "no such kind of file: $kind" ;;
esac
[ -d "$kept" ] || fail "nothing kept in $kept: the install test did not run"
files=$(find "$kept" -maxdepth 1 -name "$pattern" | sort)
if [ -z "$files" ]; then
  [ "$kind" = entry ] && skip_built "built without the desktop entry (QUORVANE_INSTALL_DESKTOP_ENTRY=OFF)"
  fail "the install test kept no $pattern in $kept"
fi
command -v "$tool" >/dev/null 2>&1 || skip "$tool not found (Debian's $package)"
for file in $files; do
  if [ "$kind" = entry ]; then
    out=$("$tool" "$file" 2>&1) || fail "$tool: $out"
    [ -z "$out" ] || fail "$tool: $out"
  else
    # Warnings and errors fail; notes and pedantic hints do not.
    out=$("$tool" validate --no-net "$file" 2>&1) || fail "$tool validate: $out"
    ! printf '%s\n' "$out" | grep -qE '^[EW]: ' || fail "$tool validate: $out"
  fi
done
echo "validate: $kind ok: $(echo "$files" | wc -l) file(s) valid for $tool"
