#!/bin/sh
# Installs the build into a temporary DESTDIR as a packager would, puts a
# stand-in application beside the installed launcher and starts it through
# the installed command link.
# Usage: install_test.sh BUILD_DIR STAND_IN_APPLICATION
set -eu
build=$1
app=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
validate=$(command -v desktop-file-validate || true)
[ -n "$validate" ] || {
  echo "SKIP: desktop-file-validate not found (Debian's desktop-file-utils)"
  exit 77
}

# prefix, DESTDIR, extra install options, the Exec line the entry must have
check() {
  prefix=$1 dest=$2 opts=$3 exec_line=$4
  DESTDIR=$dest cmake --install "$build" --prefix "$prefix" $opts >/dev/null
  p=$dest$prefix
  [ -f "$p/lib/quorvane/launcher" ] && [ -x "$p/lib/quorvane/launcher" ] || fail "no launcher in $p/lib/quorvane"
  [ ! -e "$p/lib/quorvane/.quorvane" ] || fail "the sample application was installed"
  [ "$(readlink "$p/bin/quorvane")" = ../lib/quorvane/launcher ] || fail "bin/quorvane is not the relative link"
  [ -f "$p/share/man/man1/quorvane.1" ] || fail "no manual page"
  entry=$p/share/applications/quorvane.desktop
  grep -qxF "$exec_line" "$entry" || fail "$entry lacks: $exec_line"
  grep -qxF 'StartupWMClass=quorvane' "$entry" || fail "$entry lacks StartupWMClass=quorvane"
  out=$("$validate" "$entry" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"

  cp "$app" "$p/lib/quorvane/.quorvane"
  # By name on the command path, from an unrelated directory.
  got=$(cd / && PATH="$p/bin:/usr/bin:/bin" quorvane one "two words")
  want=$(printf 'argv[0] = "%s"\nargv[1] = "--no-sandbox"\nargv[2] = "--class=quorvane"\nargv[3] = "one"\nargv[4] = "two words"' \
    "$p/lib/quorvane/.quorvane")
  [ "$got" = "$want" ] || fail "through the link, expected:
$want
got:
$got"
}

check /usr "$tmp/plain" "" 'Exec=/usr/bin/quorvane %U'
check "/opt/my apps" "$tmp/spaced" "" 'Exec="/opt/my apps/bin/quorvane" %U'
check /usr "$tmp/stripped" --strip 'Exec=/usr/bin/quorvane %U'
if readelf -S "$tmp/stripped/usr/lib/quorvane/launcher" | grep -q '\.symtab'; then
  fail "--strip left a symbol table"
fi
readelf -S "$build/launcher" | grep -q '\.symtab' || fail "the built launcher should keep its symbols"
echo "install: ok"
