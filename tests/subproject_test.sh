#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Builds tests/subproject, an application's project that embeds a copy of
# this tree made under umask 077 with add_subdirectory, and checks what the
# application gets: no clash of outputs or target names, its own build type
# kept, none of the tests, benchmark or sample, a static-pie launcher beside
# its own .quorvane, no path of its build in the launcher, and install
# components that install what they name, with modes for every user.
# Usage: subproject_test.sh CMAKE SOURCE_DIR RUNS_HERE STATIC_PIE [CONFIGURE_OPTION...]
# (RUNS_HERE: 1 where the built files run on this machine; STATIC_PIE: 1
# where the launcher is static-pie, 0 where it is plain static; the options
# this build was configured with: generator, compiler, flags, toolchain)
set -eu
. "${0%/*}/verdicts.sh"
# The output of the tools read here is the C locale's, whatever the caller's.
export LC_ALL=C
cmake=$1 src=$2 runs_here=$3 static_pie=$4
shift 4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
validate=$(command -v desktop-file-validate || true)
umask 077
# A checkout whose files only their owner may read, outside the application's tree.
mkdir "$tmp/quorvane" "$tmp/app"
copy_source "$src" "$tmp/quorvane" --no-same-permissions
tar -C "$src/tests/subproject" -cf - . | tar -C "$tmp/app" --no-same-permissions -xf -
[ "$(stat -c %a "$tmp/quorvane/dist/quorvane.1.in")" = 600 ] || fail "the copy was not made under umask 077"

build=$tmp/build
configure() {
  "$cmake" -S "$tmp/app" -B "$build" "$@" >"$tmp/configure.log" 2>&1 || {
    cat "$tmp/configure.log" >&2
    fail "the application's project does not configure"
  }
}
configure "$@" -DCMAKE_BUILD_TYPE= -DQUORVANE_SOURCE_DIR="$tmp/quorvane" \
  "-DQUORVANE_DESKTOP_CATEGORIES=Network;WebBrowser" -DQUORVANE_DESKTOP_KEYWORDS=quorvane \
  "-DQUORVANE_DESKTOP_MIME_TYPES=text/html;x-scheme-handler/https;" -DQUORVANE_DESKTOP_STARTUP_NOTIFY=OFF \
  "-DQUORVANE_DESKTOP_COMMENT=Reads the quorvane \\ documents"
"$cmake" --build "$build" >"$tmp/build.log" 2>&1 || {
  cat "$tmp/build.log" >&2
  fail "the application's project does not build"
}

# Its own build type, empty.
grep -qx 'CMAKE_BUILD_TYPE:STRING=' "$build/CMakeCache.txt" || fail "the build type was changed: $(grep '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt")"
# Its own test only, and no file of the suite, the benchmark or the sample.
tests=$(cd "$build" && ctest -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ "$tests" = application ] || fail "the application's ctest runs: $tests"
extra=$(cd "$build" && find . -type f \( -name '*_tests' -o -name fixture_app -o -name startup_bench -o -name bare_app -o -name .quorvane \) ! -path ./bin/.quorvane)
[ -z "$extra" ] || fail "built what the application did not ask for: $extra"

# The launcher, by its alias, in the application's output directory beside
# the application's own .quorvane.
launcher=$build/bin/launcher
[ "$(cat "$build/launcher-file.txt")" = "$launcher" ] || fail "quorvane::launcher is $(cat "$build/launcher-file.txt"), not $launcher"
{ [ -x "$launcher" ] && [ -x "$build/bin/.quorvane" ]; } || fail "no launcher beside the application in $build/bin"
# Static-pie (plain static on mips64el) whatever
# CMAKE_POSITION_INDEPENDENT_CODE says: no interpreter, no library needed,
# no symbol left for anything to define.
! readelf -lW "$launcher" | grep -q INTERP || fail "the launcher has a program interpreter"
! readelf -dW "$launcher" | grep -q NEEDED || fail "the launcher needs a shared library"
if [ "$static_pie" = 1 ]; then
  readelf -hW "$launcher" | grep -qE '^ *Type: *DYN ' || fail "the launcher is not position-independent"
  readelf -dW "$launcher" | grep -qE 'FLAGS_1.*PIE' || fail "the launcher is not flagged PIE"
else
  readelf -hW "$launcher" | grep -qE '^ *Type: *EXEC ' || fail "the launcher is not a plain static file"
  ! readelf -lW "$launcher" | grep -q DYNAMIC || fail "the launcher has a dynamic section"
fi
undefined=$(readelf -sW "$launcher" | awk '$7 == "UND" && $8 != ""')
[ -z "$undefined" ] || fail "the launcher leaves symbols undefined: $undefined"
# Its debug information holds none of the paths of the build.
readelf -SW "$launcher" | grep -q '\.debug_info' || fail "the launcher has no debug information to look in"
! grep -q -a -e "$tmp" "$launcher" || fail "the launcher holds a path of the build: $(grep -a -o -e "${tmp}[^[:space:]]*" "$launcher" | sort -u | head -n 3)"
if [ "$runs_here" = 1 ]; then
  got=$("$launcher" one)
  [ "$got" = "embedding application --no-sandbox --class=quorvane one" ] || fail "the launcher started: $got"
fi

# Each component installs what it names, readable by every user.
install() {
  DESTDIR=$tmp/$1 "$cmake" --install "$build" --prefix /usr ${2:+--component "$2"} >/dev/null
  (cd "$tmp/$1" && find . ! -type d | sort | tr '\n' ' ')
}
for row in quorvane_launcher:'./usr/bin/quorvane ./usr/lib/quorvane/launcher ' \
  quorvane_manual:'./usr/share/man/man1/quorvane.1 ' \
  quorvane_desktop:'./usr/share/applications/quorvane.desktop ' \
  all:'./usr/bin/quorvane ./usr/lib/quorvane/.quorvane ./usr/lib/quorvane/launcher ./usr/share/applications/quorvane.desktop ./usr/share/man/man1/quorvane.1 '; do
  component=${row%%:*} want=${row#*:}
  [ "$component" = all ] && component=
  got=$(install "${component:-all}" "$component")
  [ "$got" = "$want" ] || fail "component ${component:-(all)} installed: $got instead of: $want"
done
# (The application's own install rules make their directories as CMake does,
# through the umask; the components' are looked at.)
wrong=$(for c in quorvane_launcher quorvane_manual quorvane_desktop; do
  (cd "$tmp/$c" && find . -mindepth 1 \( -type d ! -perm 755 \) -o \( -type f -name 'quorvane.*' ! -perm 644 \))
done)
[ -z "$wrong" ] || fail "installed without the modes every user needs: $wrong"

# The entry as configured: the lists with their closing ';', no startup
# notification, the comment with its backslash escaped.
entry=$tmp/all/usr/share/applications/quorvane.desktop
for line in 'Categories=Network;WebBrowser;' 'Keywords=quorvane;' 'MimeType=text/html;x-scheme-handler/https;' \
  StartupNotify=false 'Comment=Reads the quorvane \\ documents' Icon=quorvane; do
  grep -qxF "$line" "$entry" || fail "the entry lacks: $line"
done
if [ -n "$validate" ]; then
  out=$("$validate" "$entry" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
fi
# Left out when the application asks.
configure -DQUORVANE_INSTALL_DESKTOP_ENTRY=OFF
got=$(install none "")
case $got in
  *quorvane.desktop*) fail "the desktop entry was installed though left out" ;;
  *launcher*) ;;
  *) fail "nothing was installed: $got" ;;
esac

[ -n "$validate" ] || skip "desktop-file-validate not found (Debian's desktop-file-utils): all but the entry's validation checked"
echo "subproject: ok"
