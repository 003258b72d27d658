#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Builds the launcher from two copies of the source tree in two different
# directories and requires identical bytes; then once more with the build
# paths kept, which must then be in the file.
# Usage: reproducible_test.sh CMAKE SOURCE_DIR [CONFIGURE_OPTION...]
# (the options this build was configured with: generator, compiler, flags,
# and the rest)
set -eu
. "${0%/*}/verdicts.sh"
# The output of the tools read here is the C locale's, whatever the caller's.
export LC_ALL=C
cmake=$1 src=$2
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
one=$tmp/one
two=$tmp/a-longer-second-place
for dir in "$one" "$two"; do
  mkdir -p "$dir/source"
  copy_source "$src" "$dir/source"
done
# build COPY BUILD_DIR [OPTION...]: the launcher of the copy in COPY; where it
# does not build, the end of what CMake said is the reason.
build() {
  copy=$1 out=$2
  shift 2
  "$cmake" -S "$copy/source" -B "$out" "$@" -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCHMARKS=OFF \
    >"$tmp/log" 2>&1 || {
    tail -n 30 "$tmp/log" >&2
    fail "the copy in $copy does not configure"
  }
  "$cmake" --build "$out" --target quorvane_launcher >"$tmp/log" 2>&1 || {
    tail -n 30 "$tmp/log" >&2
    fail "the copy in $copy does not build"
  }
}
for build_type in Release RelWithDebInfo; do
  for dir in "$one" "$two"; do
    build "$dir" "$dir/$build_type" "$@" -DCMAKE_BUILD_TYPE=$build_type
  done
  cmp "$one/$build_type/launcher" "$two/$build_type/launcher" || fail "$build_type builds in two directories differ"
  ! grep -q -a -e "$tmp" "$one/$build_type/launcher" || fail "$build_type launcher holds its build path"
done
# Kept where the packager asks, for tools that collect debug sources by them.
build "$one" "$one/kept" "$@" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_KEEP_BUILD_PATHS=ON
# (A packager's own -ffile-prefix-map, such as dpkg's for the package's
# directory, still maps the part above the copy.)
grep -q -a -e "${one#"${one%/*/*}"}/source/src/launch.cpp" "$one/kept/launcher" || fail "with QUORVANE_KEEP_BUILD_PATHS the launcher does not name its source path"
echo "reproducible: ok"
