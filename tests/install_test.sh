#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Installs the build into a temporary DESTDIR as a packager would, puts a
# stand-in application beside the installed launcher and starts it through
# the installed command link.
# Usage: install_test.sh CMAKE BUILD_DIR STAND_IN_APPLICATION MACHINE APP_DIR LINK_DIR MAN_DIR DATA_DIR
# (MACHINE as readelf names the build's architecture; the directories as
# configured: relative to the prefix, or absolute)
set -eu
cmake=$1 build=$2 app=$3 machine=$4 app_dir=$5 link_dir=$6 man_dir=$7 data_dir=$8
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
. "${0%/*}/skip.sh"
validate=$(command -v desktop-file-validate || true)
[ -n "$validate" ] || skip "desktop-file-validate not found (Debian's desktop-file-utils)"

# A configured directory below the prefix $1, as installed (without DESTDIR).
below() {
  case $2 in
    /*) printf '%s' "$2" ;;
    *) printf '%s/%s' "$1" "$2" ;;
  esac
}

# prefix, DESTDIR, extra install options
check() {
  prefix=$1 dest=$2 opts=$3
  DESTDIR=$dest "$cmake" --install "$build" --prefix "$prefix" $opts >/dev/null
  lib=$dest$(below "$prefix" "$app_dir")
  command=$(below "$prefix" "$link_dir")/quorvane
  [ -f "$lib/launcher" ] && [ -x "$lib/launcher" ] || fail "no launcher in $lib"
  # An emulator would run a launcher for the wrong machine all the same.
  readelf -h "$lib/launcher" | grep -qE "^ *Machine: *$machine\$" || fail "the installed launcher is not for $machine"
  [ ! -e "$lib/.quorvane" ] || fail "the sample application was installed"
  case $(readlink "$dest$command") in
    /*|'') fail "$dest$command is not a relative link" ;;
  esac
  [ "$(readlink -f "$dest$command")" = "$(readlink -f "$lib/launcher")" ] || fail "$dest$command does not lead to the launcher"
  [ -f "$dest$(below "$prefix" "$man_dir")/man1/quorvane.1" ] || fail "no manual page"
  entry=$dest$(below "$prefix" "$data_dir")/applications/quorvane.desktop
  case $command in
    *[!A-Za-z0-9/._+,:@=-]*) exec_line="Exec=\"$command\" %U" ;;
    *) exec_line="Exec=$command %U" ;;
  esac
  grep -qxF "$exec_line" "$entry" || fail "$entry lacks: $exec_line"
  grep -qxF 'StartupWMClass=quorvane' "$entry" || fail "$entry lacks StartupWMClass=quorvane"
  out=$("$validate" "$entry" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"

  cp "$app" "$lib/.quorvane"
  # By name on the command path, from an unrelated directory.
  got=$(cd / && PATH="$(dirname "$dest$command"):/usr/bin:/bin" quorvane one "two words")
  want=$(printf 'argv[0] = "%s"\nargv[1] = "--no-sandbox"\nargv[2] = "--class=quorvane"\nargv[3] = "one"\nargv[4] = "two words"' \
    "$(readlink -f "$lib")/.quorvane")
  [ "$got" = "$want" ] || fail "through the link, expected:
$want
got:
$got"
}

check /usr "$tmp/plain" ""
check "/opt/my apps" "$tmp/spaced" ""
check /usr "$tmp/stripped" --strip
if readelf -S "$tmp/stripped$(below /usr "$app_dir")/launcher" | grep -q '\.symtab'; then
  fail "--strip left a symbol table"
fi
readelf -S "$build/launcher" | grep -q '\.symtab' || fail "the built launcher should keep its symbols"
echo "install: ok"
