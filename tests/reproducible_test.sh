#!/bin/sh
# Builds the launcher from two copies of the source tree in two different
# directories and requires identical bytes.
# Usage: reproducible_test.sh SOURCE_DIR
set -eu
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
set -- "$tmp/one" "$tmp/a-longer-second-place"
for dir in "$@"; do
  mkdir -p "$dir/source"
  tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -C "$dir/source" -xf -
done
for build_type in Release RelWithDebInfo; do
  for dir in "$@"; do
    cmake -S "$dir/source" -B "$dir/$build_type" -G Ninja -DCMAKE_BUILD_TYPE=$build_type \
      -DQUORVANE_BUILD_TESTS=OFF >/dev/null
    cmake --build "$dir/$build_type" --target launcher >/dev/null
  done
  cmp "$tmp/one/$build_type/launcher" "$tmp/a-longer-second-place/$build_type/launcher" || {
    echo "FAIL: $build_type builds in two directories differ" >&2
    exit 1
  }
  ! grep -q -a -e "$tmp" "$tmp/one/$build_type/launcher" || {
    echo "FAIL: $build_type launcher holds its build path" >&2
    exit 1
  }
done
echo "reproducible: ok"
