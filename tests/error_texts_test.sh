#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The launcher's error texts, taken at build time from the build machine's C
# library by name and numbered by the target's kernel headers, must be the
# target C library's own for every number: run on the target machine (under
# the emulator for another one), a program with the launcher's table and one
# with the C library's strerror must print the same lines.
# Usage: error_texts_test.sh LAUNCHER_TABLE LIBC_TABLE
set -eu
. "${0%/*}/verdicts.sh"
ours=$("$1") || fail "$1 failed"
theirs=$(LC_ALL=C LANGUAGE='' "$2") || fail "$2 failed"
[ -n "$theirs" ] || fail "$2 printed nothing"
if [ "$ours" != "$theirs" ]; then
  printf '%s\n' "$ours" >"${TMPDIR:-/tmp}/ours.$$"
  printf '%s\n' "$theirs" | diff "${TMPDIR:-/tmp}/ours.$$" - | head -n 20 >&2 || true
  rm -f "${TMPDIR:-/tmp}/ours.$$"
  fail "the launcher's error texts differ from the C library's (< the launcher's, > the C library's)"
fi
echo "error texts: ok, $(printf '%s\n' "$ours" | grep -vc ' Unknown error ') texts and the rest unknown, as the C library says"
