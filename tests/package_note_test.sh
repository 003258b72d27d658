#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The package note: absent from a build that does not ask for it; with
# QUORVANE_PACKAGE_NOTE, the project's, naming the C library the link took
# and its package's version; and where the packager's flags give a note of
# their own, theirs.
# Usage: package_note_test.sh CMAKE READELF SOURCE_DIR [CONFIGURE_OPTION...]
# (the options this build was configured with)
set -eu
. "${0%/*}/verdicts.sh"
export LC_ALL=C
cmake=$1 readelf=$2 src=$3
shift 3
command -v "$readelf" >/dev/null 2>&1 || skip "no readelf ($readelf) to read the notes with"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The JSON of the file's package note, empty where it has none: the last
# one, which readers take where there are several (an object linked in may
# carry one: Debian 13's -cross C libraries' start files do).
note() {
  "$readelf" -W -n "$1" | sed -n 's/.*Packaging Metadata: //p' | tail -n 1
}
# build DIR [OPTION...]: the launcher alone; where it does not build, the
# end of what CMake said is the reason.
build() {
  out=$1
  shift
  "$cmake" -S "$src" -B "$out" "$@" -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCHMARKS=OFF \
    -DQUORVANE_BUILD_SAMPLE=OFF >"$tmp/log" 2>&1 || {
    tail -n 30 "$tmp/log" >&2
    fail "does not configure with $*"
  }
  "$cmake" --build "$out" --target quorvane_launcher >"$tmp/log" 2>&1 || {
    tail -n 30 "$tmp/log" >&2
    fail "does not build with $*"
  }
}

build "$tmp/plain" "$@"
case $(note "$tmp/plain/launcher") in
  *'"name":"quorvane-launcher"'*) fail "a build that does not ask for it has the project's package note: $(note "$tmp/plain/launcher")" ;;
esac

build "$tmp/ours" "$@" -DQUORVANE_PACKAGE_NOTE=ON
json=$(note "$tmp/ours/launcher")
[ -n "$json" ] || fail "QUORVANE_PACKAGE_NOTE=ON gives no package note"
# The C library, from the link's own map.
libc=$(grep -o '[^ (]*/libc\.a(' "$tmp/ours/launcher.map" | tr -d '(' | sort -u | xargs -r realpath -m | sort -u)
if [ -z "$libc" ] || [ "$(echo "$libc" | wc -l)" -ne 1 ]; then
  fail "the link map names no single libc.a: $libc"
fi
if command -v dpkg >/dev/null 2>&1 && owner=$(dpkg -S "$libc" 2>/dev/null | sed -n '1s/: .*//p') && [ -n "$owner" ]; then
  case $owner in *:*) ;; *) owner=$owner:$(dpkg-query -W -f='${Architecture}' "$owner") ;; esac
  version=$(dpkg-query -W -f='${Version}' "$owner")
  # Debian's -cross packages are "all": the file is for the one they name.
  case $owner in *-cross:all) owner=${owner%:all} && owner=$owner:$(echo "$owner" | sed 's/.*-\([a-z0-9]*\)-cross$/\1/') ;; esac
  expect="{\"name\":\"quorvane-launcher\",\"version\":\"$(sh "$src/.ci/version" "$src")\",\"architecture\":\"${owner#*:}\",\"libcPackage\":\"${owner%%:*}\",\"libcVersion\":\"$version\"}"
  [ "$json" = "$expect" ] || fail "the package note is $json, not $expect (the link took $libc)"
else
  case $json in *'"libcVersion":"'?*) ;; *) fail "the package note names no C library version: $json" ;; esac
fi

# A distribution's own note, as its flags give it (-Wl, splits at commas,
# so one key), is the one in the file: the linker keeps the last one.
# The flags reach a shell, so the quotes are escaped, as a packager's are.
theirs='{"type":"deb"}'
build "$tmp/theirs" "$@" -DQUORVANE_PACKAGE_NOTE=ON \
  "-DCMAKE_EXE_LINKER_FLAGS=-Wl,--package-metadata={\\\"type\\\":\\\"deb\\\"}"
[ "$(note "$tmp/theirs/launcher")" = "$theirs" ] ||
  fail "with the packager's own note in the flags the file's note is $(note "$tmp/theirs/launcher"), not theirs, $theirs"
echo "package note: ok"
