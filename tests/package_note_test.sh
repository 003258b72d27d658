#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The package note: absent from a build that does not ask for it; with
# QUORVANE_PACKAGE_NOTE, the project's, naming the file's architecture, the
# compiler's package and the kernel headers' package with their versions as
# the package manager gives them, and no library linked, which the link map
# bears out; and where the packager's flags give a note of their own,
# theirs. QUORVANE_PACKAGE_NOTE_LIBC, which named a C library, is refused.
# Usage: package_note_test.sh CMAKE READELF SOURCE_DIR [CONFIGURE_OPTION...]
# (the options this build was configured with)
set -eu
. "${0%/*}/verdicts.sh"
export LC_ALL=C
cmake=$1 readelf=$2 src=$3
shift 3
command -v "$readelf" >/dev/null 2>&1 || skip "no readelf ($readelf) to read the notes with"
command -v dpkg-query >/dev/null 2>&1 || command -v rpm >/dev/null 2>&1 ||
  skip "no package manager (dpkg, rpm) to name the compiler and the kernel headers with"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The JSON of the file's package note, empty where it has none: the last
# one, which readers take where there are several.
note() {
  "$readelf" -W -n "$1" | sed -n 's/.*Packaging Metadata: //p' | tail -n 1
}
# configure DIR [OPTION...]: the launcher alone.
configure() {
  out=$1
  shift
  "$cmake" -S "$src" -B "$out" "$@" -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCHMARKS=OFF \
    -DQUORVANE_BUILD_SAMPLE=OFF >"$tmp/log" 2>&1
}
# build DIR [OPTION...]: where it does not build, the end of what CMake said
# is the reason.
build() {
  out=$1
  configure "$@" || {
    # A linker older than the note is how this build was made, not a fault.
    if grep -q 'this linker takes no --package-metadata' "$tmp/log"; then
      skip_built "this build's linker takes no --package-metadata (binutils 2.39, lld 15 and mold 1.3 do)"
    fi
    tail -n 30 "$tmp/log" >&2
    shift
    fail "does not configure with $*"
  }
  "$cmake" --build "$out" --target quorvane_launcher >"$tmp/log" 2>&1 || {
    tail -n 30 "$tmp/log" >&2
    fail "does not build with $*"
  }
}
# owner FILE: "MANAGER PACKAGE VERSION ARCH" of the package that owns FILE
# (or the file it links to), empty where none does.
owner() {
  for path in "$1" "$(realpath "$1")"; do
    if command -v dpkg-query >/dev/null 2>&1 && package=$(dpkg -S "$path" 2>/dev/null | sed -n '1s/: .*//p') &&
      [ -n "$package" ]; then
      dpkg-query -W -f='dpkg ${Package} ${Version} ${Architecture}' "$package"
      return
    fi
    if command -v rpm >/dev/null 2>&1 && rpm -qf "$path" >/dev/null 2>&1; then
      rpm -qf --qf 'rpm %{NAME} %{VERSION}-%{RELEASE} %{ARCH}' "$path"
      return
    fi
  done
}
# field JSON KEY: the value of a string KEY.
field() {
  printf '%s\n' "$1" | sed -n "s/.*\"$2\":\"\\([^\"]*\\)\".*/\\1/p"
}

build "$tmp/plain" "$@"
case $(note "$tmp/plain/launcher") in
  *'"name":"quorvane-launcher"'*) fail "a build that does not ask for it has the project's package note: $(note "$tmp/plain/launcher")" ;;
esac

build "$tmp/ours" "$@" -DQUORVANE_PACKAGE_NOTE=ON
json=$(note "$tmp/ours/launcher")
[ -n "$json" ] || fail "QUORVANE_PACKAGE_NOTE=ON gives no package note"
cache() { sed -n "s/^$1:[A-Z]*=//p" "$tmp/ours/CMakeCache.txt"; }
version=$(sh "$src/tools/version.sh" "$src")
case $json in
  "{\"name\":\"quorvane-launcher\",\"version\":\"$version\",\"architecture\":\""*) ;;
  *) fail "the package note does not begin with the name, version $version and architecture: $json" ;;
esac

# The compiler: the package of the driver this build ran (the file its
# links lead to: /usr/bin/g++ is the unversioned package's link).
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$tmp"/ours/CMakeFiles/*/CMakeCXXCompiler.cmake)
[ -x "$compiler" ] || fail "the build names no compiler it ran: $compiler"
read -r _ package pversion _ <<EOF
$(owner "$(realpath "$compiler")")
EOF
[ -n "$package" ] || fail "no package owns the compiler $compiler"
[ "$(field "$json" compilerPackage) $(field "$json" compilerVersion)" = "$package $pversion" ] ||
  fail "the package note names the compiler $(field "$json" compilerPackage) $(field "$json" compilerVersion), not $package $pversion ($compiler): $json"

# The kernel headers: the package of the <asm/unistd.h> this compiler
# preprocesses with the build's flags (the line markers name its file).
# shellcheck disable=SC2046 # the build's flags, one word each
header=$(printf '#include <asm/unistd.h>\n' | "$compiler" $(cache CMAKE_CXX_FLAGS) -ffreestanding -x c++ -E - |
  sed -n 's|^# [0-9]* "\(/[^"]*/asm/unistd\.h\)".*|\1|p' | head -n 1)
[ -n "$header" ] || fail "$compiler finds no <asm/unistd.h>"
read -r manager package pversion _ <<EOF
$(owner "$header")
EOF
[ -n "$package" ] || fail "no package owns the kernel header $header"
[ "$(field "$json" kernelHeadersPackage) $(field "$json" kernelHeadersVersion)" = "$package $pversion" ] ||
  fail "the package note names the kernel headers $(field "$json" kernelHeadersPackage) $(field "$json" kernelHeadersVersion), not $package $pversion ($header): $json"

# No library: the note says so, and the link took nothing but the build's
# own objects (a path of its map outside the build tree is a library's, or a
# start file's; "linker stubs" are the linker's own veneers). Under GCC's
# -flto the map names the objects GCC made at link time from the build's own
# objects, in TMPDIR: *.ltrans*.o, and *.debug.temp.o for their debug data.
case $json in *',"linkedLibraries":[]}') ;; *) fail "the package note does not end saying no library is linked: $json" ;; esac
map=$tmp/ours/launcher.map
[ -s "$map" ] || fail "the launcher's link wrote no map ($map)"
loaded=$(sed -n 's/^LOAD //p' "$map")
[ -n "$loaded" ] || fail "the link map names no object loaded"
lto_tmp=${TMPDIR:-/tmp}
outside=$(printf '%s\n' "$loaded" | grep -v -e '^CMakeFiles/' -e "^$tmp/ours/" -e '^linker stubs$' |
  grep -v -x -e "$lto_tmp/cc[A-Za-z0-9]*\.ltrans[0-9]*\.ltrans\.o" -e "$lto_tmp/cc[A-Za-z0-9]*\.debug\.temp\.o" || true)
[ -z "$outside" ] || fail "the package note says no library is linked, but the link loaded $outside"
! grep -q '^Archive member included' "$map" || fail "the package note says no library is linked, but the link took archive members"

# The architecture, where dpkg names it: that of the file's machine.
if [ "$manager" = dpkg ]; then
  head=$("$readelf" -W -h "$tmp/ours/launcher")
  machine=$(printf '%s\n' "$head" | sed -n 's/^ *Machine: *//p')
  flags=$(printf '%s\n' "$head" | sed -n 's/^ *Flags: *//p')
  case $machine in
    *X86-64*) want=amd64 ;;
    *80386*) want=i386 ;;
    AArch64) want=arm64 ;;
    ARM) case $flags in *hard-float*) want=armhf ;; *) want=armel ;; esac ;;
    MIPS*) want=mips64el ;;
    PowerPC64) want=ppc64el ;;
    *S/390*) want=s390x ;;
    RISC-V) want=riscv64 ;;
    *) want= ;;
  esac
  [ -z "$want" ] || [ "$(field "$json" architecture)" = "$want" ] ||
    fail "the package note names the architecture $(field "$json" architecture), but the file is for $want ($machine)"
fi

# A distribution's own note, as its flags give it (-Wl, splits at commas,
# so one key), is the one in the file: the linker keeps the last one.
# The flags reach a shell, so the quotes are escaped, as a packager's are.
theirs='{"type":"deb"}'
build "$tmp/theirs" "$@" -DQUORVANE_PACKAGE_NOTE=ON \
  "-DCMAKE_EXE_LINKER_FLAGS=-Wl,--package-metadata={\\\"type\\\":\\\"deb\\\"}"
[ "$(note "$tmp/theirs/launcher")" = "$theirs" ] ||
  fail "with the packager's own note in the flags the file's note is $(note "$tmp/theirs/launcher"), not theirs, $theirs"

# The option that named a C library would name nothing now: refused.
if configure "$tmp/libc" "$@" -DQUORVANE_PACKAGE_NOTE=ON "-DQUORVANE_PACKAGE_NOTE_LIBC=libc6-dev 2.41-12 amd64"; then
  fail "QUORVANE_PACKAGE_NOTE_LIBC was taken"
fi
grep -q 'QUORVANE_PACKAGE_NOTE_LIBC is gone' "$tmp/log" || {
  tail -n 20 "$tmp/log" >&2
  fail "QUORVANE_PACKAGE_NOTE_LIBC was refused without saying why"
}
echo "package note: ok"
