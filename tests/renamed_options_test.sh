#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The options' names of 1.0.0, QUORVANE_FAST_START and
# QUORVANE_REQUIRE_FAST_START, still work as their new names do, say at
# configure time that they are deprecated, and are forgotten once moved, so
# that a stale old value never overrides the new name given later.
# Usage: renamed_options_test.sh CMAKE NM SOURCE_DIR [CONFIGURE_OPTION...]
# (the options this build was configured with)
set -eu
. "${0%/*}/verdicts.sh"
export LC_ALL=C
cmake=$1 nm=$2 src=$3
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# configure DIR OPTION...: the source configured into DIR, this build's
# options first, the given ones after them (a later -D wins); the output in
# $tmp/log.
configure() {
  dir=$1
  shift
  "$cmake" -S "$src" -B "$dir" "$@" -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCHMARKS=OFF \
    -DQUORVANE_BUILD_SAMPLE=OFF >"$tmp/log" 2>&1
}
# said TEXT: whether the last configure's output has TEXT, however CMake
# wrapped its lines.
said() {
  tr -s ' \n' '  ' <"$tmp/log" | grep -qF "$1"
}
# cached DIR NAME: NAME's entry in DIR's cache, or nothing.
cached() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

configure "$tmp/old" "$@" -DQUORVANE_FAST_START=OFF || {
  tail -n 30 "$tmp/log" >&2
  fail "with -DQUORVANE_FAST_START=OFF the project does not configure"
}
{ said 'CMake Deprecation Warning' && said 'QUORVANE_FAST_START is deprecated: use QUORVANE_EARLY_START'; } ||
  fail "-DQUORVANE_FAST_START=OFF does not warn that it is deprecated:
$(cat "$tmp/log")"
[ "$(cached "$tmp/old" QUORVANE_EARLY_START)" = OFF ] ||
  fail "-DQUORVANE_FAST_START=OFF leaves QUORVANE_EARLY_START at '$(cached "$tmp/old" QUORVANE_EARLY_START)'"
[ -z "$(cached "$tmp/old" QUORVANE_FAST_START)" ] || fail "QUORVANE_FAST_START stays in the cache once moved"
"$cmake" --build "$tmp/old" --target quorvane_launcher >"$tmp/log" 2>&1 || {
  tail -n 30 "$tmp/log" >&2
  fail "with -DQUORVANE_FAST_START=OFF the launcher does not build"
}
if "$nm" "$tmp/old/launcher" | grep -q ' quorvane_entry$'; then
  fail "with -DQUORVANE_FAST_START=OFF the launcher still has the early start's entry"
fi

# The new name given later on its own is what holds.
configure "$tmp/old" "$@" -DQUORVANE_EARLY_START=ON || {
  tail -n 30 "$tmp/log" >&2
  fail "the build configured with the old name does not configure again with the new one"
}
[ "$(cached "$tmp/old" QUORVANE_EARLY_START)" = ON ] ||
  fail "-DQUORVANE_EARLY_START=ON after the old name's OFF leaves '$(cached "$tmp/old" QUORVANE_EARLY_START)'"
if said 'is deprecated: use'; then
  fail "a configure that gives only the new names still speaks of a deprecated one:
$(cat "$tmp/log")"
fi

# The requirement under its old name stops a build without the early start.
if configure "$tmp/require" "$@" -DQUORVANE_EARLY_START=OFF -DQUORVANE_REQUIRE_FAST_START=ON; then
  fail "-DQUORVANE_REQUIRE_FAST_START=ON lets a build without the early start configure"
fi
said 'QUORVANE_REQUIRE_FAST_START is deprecated: use QUORVANE_REQUIRE_EARLY_START' ||
  fail "-DQUORVANE_REQUIRE_FAST_START=ON does not say that it is deprecated:
$(cat "$tmp/log")"
said 'The early start is required' ||
  fail "-DQUORVANE_REQUIRE_FAST_START=ON fails the configure step for another reason:
$(cat "$tmp/log")"
echo "renamed options: ok"
