#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The launcher FILE calls the C library's fortified functions: its
# snprintf is __snprintf_chk (GCC) or __vsnprintf_chk (Clang).
# Usage: fortified_test.sh FILE FORTIFIED
# (FORTIFIED: 1 where the flags leave the file optimised; 0 where they say
# -O0, under which fortification does nothing; otherwise why the compiler
# and C library fortify nothing: the test skips with that reason.)
set -eu
. "${0%/*}/verdicts.sh"
export LC_ALL=C
file=$1 fortified=$2
case $fortified in
  1) ;;
  0) skip_built "built at -O0, where fortification does nothing" ;;
  *) skip_built "$fortified" ;;
esac
[ -f "$file" ] || fail "no launcher at $file: the test that builds it did not run"
readelf -sW "$file" | grep -qE ' __v?snprintf_chk$' || fail "the launcher's calls are not fortified ($file)"
echo "fortified: ok, $file calls the fortified snprintf"
