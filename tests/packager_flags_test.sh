#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# A packager's hardening flags that fill buffers may make the compiler call
# memset, which no C library provides here: for each such flag, a copy of
# the tree is built with it added to this build's flags, and the launcher
# must link (it answers those calls itself) and start the sample with the
# vector intact.
# Usage: packager_flags_test.sh CMAKE SOURCE_DIR CXX CXX_FLAGS [CONFIGURE_OPTION...]
# (the options this build was configured with; CXX_FLAGS are its flags)
set -eu
. "${0%/*}/verdicts.sh"
export LC_ALL=C
cmake=$1 src=$2 cxx=$3 flags=$4
shift 4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/source"
copy_source "$src" "$tmp/source"
echo 'int main() { return 0; }' >"$tmp/empty.cpp"
tried=0
for flag in -ftrivial-auto-var-init=zero -ftrivial-auto-var-init=pattern; do
  if ! "$cxx" "$flag" -c "$tmp/empty.cpp" -o "$tmp/empty.o" 2>/dev/null; then
    echo "$cxx has no $flag"
    continue
  fi
  tried=$((tried + 1))
  out=$tmp/build${flag#*=}
  # The later -DCMAKE_CXX_FLAGS wins over the one among this build's options.
  "$cmake" -S "$tmp/source" -B "$out" "$@" "-DCMAKE_CXX_FLAGS=$flags $flag" -DCMAKE_BUILD_TYPE=Release \
    -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCHMARKS=OFF -DQUORVANE_BUILD_SAMPLE=ON >"$tmp/log" 2>&1 || {
    tail -n 30 "$tmp/log" >&2
    fail "with $flag the copy does not configure"
  }
  "$cmake" --build "$out" --target quorvane_launcher quorvane_sample >"$tmp/log" 2>&1 || {
    tail -n 30 "$tmp/log" >&2
    fail "with $flag the copy does not build"
  }
  status=0
  got=$("$out/launcher" "two words" "" 2>&1) || status=$?
  want="argv[0] = \"$out/.quorvane\"
argv[1] = \"--no-sandbox\"
argv[2] = \"--class=quorvane\"
argv[3] = \"two words\"
argv[4] = \"\""
  { [ "$status" -eq 0 ] && [ "$got" = "$want" ]; } || fail "with $flag the launcher gave status $status and:
$got"
done
[ "$tried" -gt 0 ] || skip_built "$cxx has none of the flags that fill buffers"
echo "packager flags: ok"
