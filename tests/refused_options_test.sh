#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# What no launcher can be built with stops the configure step in one line
# that names it: a flag that puts calls to a run-time into the file, which
# links nothing that could answer them, and an option of the earlier two
# roads, which says what replaced it. A build's ordinary flags configure.
# Usage: refused_options_test.sh CMAKE SOURCE_DIR [CONFIGURE_OPTION...]
# (the options this build was configured with)
set -eu
. "${0%/*}/verdicts.sh"
export LC_ALL=C
cmake=$1 src=$2
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
n=0
# configure WANT OPTION...: WANT "ok", or the text the refusal must hold.
configure() {
  want=$1
  shift
  n=$((n + 1))
  if "$cmake" -S "$src" -B "$tmp/b$n" "$@" -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCHMARKS=OFF \
    -DQUORVANE_BUILD_SAMPLE=OFF >"$tmp/log" 2>&1; then
    [ "$want" = ok ] || fail "configured with $*, which must be refused"
    return
  fi
  [ "$want" != ok ] || { tail -n 20 "$tmp/log" >&2; fail "does not configure with $*"; }
  tr -s ' \n' '  ' <"$tmp/log" | grep -qF -- "$want" || {
    tail -n 20 "$tmp/log" >&2
    fail "with $*, the refusal does not say: $want"
  }
}
configure ok "$@"
for flag in --coverage -pg -fsanitize=undefined -finstrument-functions; do
  configure "CMAKE_CXX_FLAGS has $flag, which puts calls to a run-time into the launcher" "$@" \
    "-DCMAKE_CXX_FLAGS=-O2 $flag"
done
configure "CMAKE_EXE_LINKER_FLAGS has -fsanitize=address" "$@" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address
CXXFLAGS="-O2 -pg" configure "CXXFLAGS has -pg" "$@" -UCMAKE_CXX_FLAGS
for old in QUORVANE_EARLY_START QUORVANE_REQUIRE_EARLY_START QUORVANE_FAST_START QUORVANE_SANITIZE; do
  configure "$old is gone since 1.1.0" "$@" "-D$old=ON"
done
echo "refused options: ok, $n configure steps"
