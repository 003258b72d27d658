#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Runs in the release's root, from the unpacked tarball (.ci/release.sh starts
# it): builds each architecture with its preset, checks it, and writes what
# it found into HERE/out. The architectures build side by side, each in its
# own build directory.
#
# Usage: sh NAME/.ci/release-build.sh HERE NAME SUITES PINNED "ARCH COMPILER EMULATOR CLASS ORDER MACHINE [FLAG]"...
#   HERE    the directory holding NAME.tar.gz and its unpacked tree NAME
#   SUITES  the root's suites, blank-separated
#   PINNED  1 where the root was made from a recorded package list: its
#           versions are the recorded ones, not apt's candidates
set -eu
here=$1 name=$2 suites=$3 pinned=$4 host=$(dpkg --print-architecture)
shift 4
cd "$here"
mkdir out app
cd "$name"
# The application beside each launcher: the sample, for the root's own
# machine (an emulated launcher hands it to the kernel, which runs it).
g++ -O2 -static -o "$here/app/.quorvane" sample/quorvane.cpp
owner() { dpkg -S "$1" 2>/dev/null | sed -n "1s/: .*//p"; }
# What apt would install from every suite of the release: the current one.
policy() { apt-cache policy "$@"; }
versions=current
[ "$pinned" != 1 ] || versions=recorded
for s in $suites; do
  seen=
  for list in /var/lib/apt/lists/*_dists_"$s"_InRelease /var/lib/apt/lists/*_dists_"$s"_Release; do
    [ ! -e "$list" ] || seen=1
  done
  [ -n "$seen" ] || { echo "release: apt in its root does not see $s: what is built there may not be current" >&2; exit 1; }
done
one() {
  arch=$1 emulator=$3 class=$4 order=$5 machine=$6 flag=${7-}
  fail() { echo "release: $arch: $*" >&2; exit 1; }
  build=build-release-$arch
  cmake --preset "release-$arch" >"$here/out/$arch.configure.log" 2>&1 || {
    tail -n 30 "$here/out/$arch.configure.log" >&2; fail "the configure step failed"; }
  cmake --build --preset "release-$arch" >"$here/out/$arch.build.log" 2>&1 || {
    tail -n 30 "$here/out/$arch.build.log" >&2; fail "the build failed"; }
  exe=$build/launcher map=$build/launcher.map
  cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
  info=$here/out/$arch.info
  : >"$info"
  # Nothing linked but its own objects ("linker stubs" are the linker's
  # veneers).
  [ -s "$map" ] || fail "the link wrote no map"
  loaded=$(sed -n "s/^LOAD //p" "$map")
  [ -n "$loaded" ] || fail "the link map names nothing loaded"
  other=$(printf "%s\n" "$loaded" | grep -v -e "^CMakeFiles/quorvane_launcher\.dir/" -e "^linker stubs\$" || true)
  # shellcheck disable=SC2086 # one word per object
  [ -z "$other" ] || fail "the link took more than the launcher's own objects: $(printf "%s " $other)"
  ! grep -q "^Archive member included" "$map" || fail "the link took members of an archive"
  # The headers its own objects were compiled with: none of a C library,
  # the kernel's of one package.
  headers=$(ninja -C "$build" -t deps | awk "
    /^[^ ]/ { own = index(\$0, \"CMakeFiles/quorvane_launcher.dir/\") == 1 }
    own && /^ +\\// { print \$1 }" | sort -u)
  [ -n "$headers" ] || fail "ninja names no header of its objects"
  kernel=
  for file in $headers; do
    case $file in "$PWD"/*) continue ;; esac
    package=$(owner "$file")
    [ -n "$package" ] || package=$(owner "$(realpath "$file")")
    [ -n "$package" ] || fail "no package owns $file, which it was compiled with"
    case $package in libc6-dev* | libc-dev*) fail "it was compiled with a C library's header, $file ($package)" ;; esac
    case $file in */asm/* | */asm-generic/* | */linux/*) kernel="$kernel $package" ;; esac
  done
  # shellcheck disable=SC2086 # one word per package
  kernel=$(printf "%s\n" $kernel | sort -u)
  [ -n "$kernel" ] || fail "it was compiled with no kernel header"
  # shellcheck disable=SC2086 # one word per package
  [ "$(printf "%s\n" "$kernel" | wc -l)" -eq 1 ] || fail "its kernel headers come from several packages: $(printf "%s " $kernel)"
  compiler=$(sed -n "s/^set(CMAKE_CXX_COMPILER \"\(.*\)\")\$/\1/p" "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
  compiler=$(owner "$(realpath "$(command -v "$compiler")")")
  [ -n "$compiler" ] || fail "no package owns its compiler"
  for package in "$compiler" "$kernel"; do
    # A root made from a recorded list holds the recorded versions, which
    # .ci/release.sh compares with the list instead.
    [ "$pinned" != 1 ] || continue
    installed=$(dpkg-query -W -f="\${Version}" "$package")
    candidate=$(policy "$package" | sed -n "s/^ *Candidate: //p")
    [ "$candidate" = "$installed" ] ||
      fail "it is built with $package $installed, but apt's candidate from $suites is ${candidate:-none}"
  done
  echo "compiler ${compiler%%:*} $(dpkg-query -W -f="\${Architecture} \${Version}" "$compiler")" >>"$info"
  echo "headers ${kernel%%:*} $(dpkg-query -W -f="\${Architecture} \${Version}" "$kernel")" >>"$info"
  linker=$(realpath "$(cache CMAKE_LINKER)")
  for file in "$linker" "$(realpath "$(command -v cmake)")" "$(realpath "$(command -v ninja)")"; do
    package=$(owner "$file")
    [ -n "$package" ] || fail "no package owns $file"
    echo "tool ${package%%:*} $(dpkg-query -W -f="\${Architecture} \${Version}" "$package")" >>"$info"
  done
  echo "os debian $(cat /etc/debian_version)" >>"$info"
  # The release file: stripped, with its build-id and a link to its
  # debugging information, kept whole in the .debug file.
  objcopy=$(cache CMAKE_OBJCOPY) readelf=$(cache CMAKE_READELF)
  file=$name-$arch
  cp "$exe" "$here/out/$file.full"
  (cd "$here/out" && "$objcopy" --only-keep-debug "$file.full" "$file.debug" &&
    "$objcopy" --strip-all --add-gnu-debuglink="$file.debug" "$file.full" "$file" && rm "$file.full") ||
    fail "objcopy could not strip it"
  exe=$here/out/$file
  LC_ALL=C "$readelf" -W -h -l -d -n -S "$exe" >"$here/out/$arch.readelf" 2>&1 || fail "readelf cannot read it"
  elf=$here/out/$arch.readelf
  { grep -q "Class: *$class\$" "$elf" && grep -q "Data: .*$order endian" "$elf" &&
    grep -q "Machine: .*$machine" "$elf"; } || fail "it is not for its machine ($class $order $machine)"
  [ -z "$flag" ] || grep -q "Flags: .*$flag" "$elf" || fail "it is not $flag"
  ! grep -q "Requesting program interpreter" "$elf" || fail "it has a program interpreter"
  ! grep -q "(NEEDED)" "$elf" || fail "it needs a shared library"
  grep -q "GNU_BUILD_ID" "$elf" || fail "it has no GNU build-id"
  grep -q " \.gnu_debuglink " "$elf" || fail "it has no .gnu_debuglink"
  id=$(sed -n "s/.*Build ID: //p" "$elf")
  LC_ALL=C "$readelf" -n "$here/out/$file.debug" | grep -q "Build ID: $id" || fail "its .debug file has not its build-id $id"
  note=$(sed -n "s/.*Packaging Metadata: //p" "$elf")
  read -r cpackage _ cversion <<EOF
$(sed -n "s/^compiler //p" "$info")
EOF
  read -r hpackage _ hversion <<EOF
$(sed -n "s/^headers //p" "$info")
EOF
  expect="{\"name\":\"quorvane-launcher\",\"version\":\"${name#quorvane-launcher-}\",\"architecture\":\"$arch\""
  expect="$expect,\"compilerPackage\":\"$cpackage\",\"compilerVersion\":\"$cversion\",\"kernelHeadersPackage\":\"$hpackage\",\"kernelHeadersVersion\":\"$hversion\",\"linkedLibraries\":[]}"
  [ "$note" = "$expect" ] || fail "its package note is ${note:-missing}, not $expect"
  # Started beside the application, it must hand over the exact vector.
  mkdir "$here/app/$arch"
  cp "$exe" "$here/app/$arch/launcher"
  ln "$here/app/.quorvane" "$here/app/$arch/.quorvane"
  run=""
  [ "$arch" = "$host" ] || run=$emulator
  got=$($run "$here/app/$arch/launcher" hello "two words" "" "--no-sandbox" "é" 2>&1) || fail "it did not start the application: $got"
  expect=$(printf "%s\n" "argv[0] = \"$here/app/$arch/.quorvane\"" "argv[1] = \"--no-sandbox\"" \
    "argv[2] = \"--class=quorvane\"" "argv[3] = \"hello\"" "argv[4] = \"two words\"" "argv[5] = \"\"" \
    "argv[6] = \"--no-sandbox\"" "argv[7] = \"é\"")
  [ "$got" = "$expect" ] || fail "the application was handed another vector:
$got"
  echo "release: $arch: built and checked: links nothing; $cpackage $cversion, $hpackage $hversion, the $versions ones; build-id $id" >&2
}
for line in "$@"; do
  # shellcheck disable=SC2086 # the fields of the line
  (one $line) 2>"$here/out/${line%% *}.log" &
  echo "$!" >"$here/out/${line%% *}.pid"
done
status=0
for line in "$@"; do
  wait "$(cat "$here/out/${line%% *}.pid")" || status=1
  cat "$here/out/${line%% *}.log" >&2
done
exit "$status"