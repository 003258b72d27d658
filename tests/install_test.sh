#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Installs the build into a temporary DESTDIR as a packager would, under a
# umask that would hide every file from other users, puts a stand-in
# application beside the installed launcher and starts it through the
# installed command link; then installs each component alone, and from a
# build tree of its own whose source tree was moved away.
# Usage: install_test.sh CMAKE BUILD_DIR BUILT_LAUNCHER STAND_IN_APPLICATION MACHINE APP_DIR LINK_DIR MAN_DIR DATA_DIR VERSION
#          ENTRY STARTUP_NOTIFY COMMENT CATEGORIES KEYWORDS MIME_TYPES
# (MACHINE as readelf names the build's architecture; the directories as
# configured: relative to the prefix, or absolute; then the desktop entry as
# configured: ENTRY and STARTUP_NOTIFY 1 or 0, the lists with ';' between
# their items)
set -eu
. "${0%/*}/verdicts.sh"
# The output of the tools read here is the C locale's, whatever the caller's.
export LC_ALL=C
cmake=$1 build=$2 built=$3 app=$4 machine=$5 app_dir=$6 link_dir=$7 man_dir=$8 data_dir=$9
shift 9
version=$1 with_entry=$2 startup_notify=$3 comment=$4 categories=$5 keywords=$6 mime_types=$7
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The desktop entry and the metainfo, for validate_test.sh, whose tools not
# every machine has.
keep=${QUORVANE_KEEP:?QUORVANE_KEEP names the directory for the files to validate}
rm -rf "$keep"
mkdir -p "$keep"
umask 077

# A configured directory below the prefix $1, as installed (without DESTDIR).
below() {
  case $2 in
    /*) printf '%s' "$2" ;;
    *) printf '%s/%s' "$1" "$2" ;;
  esac
}
# mode FILE WANT: the permission bits of FILE are WANT.
mode() {
  got=$(stat -c %a "$1")
  [ "$got" = "$2" ] || fail "$1 has mode $got, not $2"
}
# A string value as a desktop entry writes it: each backslash doubled.
escaped() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
# What an install into DESTDIR $1 made: every file and link, relative to it.
made() { [ ! -d "$1" ] || (cd "$1" && find . ! -type d | sort); }

# prefix, DESTDIR, extra install options
check() {
  prefix=$1 dest=$2 opts=$3
  DESTDIR=$dest "$cmake" --install "$build" --prefix "$prefix" ${opts:+"$opts"} >/dev/null
  lib=$dest$(below "$prefix" "$app_dir")
  command=$(below "$prefix" "$link_dir")/quorvane
  page=$dest$(below "$prefix" "$man_dir")/man1/quorvane.1
  entry=$dest$(below "$prefix" "$data_dir")/applications/quorvane.desktop
  { [ -f "$lib/launcher" ] && [ -x "$lib/launcher" ]; } || fail "no launcher in $lib"
  # An emulator would run a launcher for the wrong machine all the same.
  readelf -h "$lib/launcher" | grep -qE "^ *Machine: *$machine\$" || fail "the installed launcher is not for $machine"
  [ ! -e "$lib/.quorvane" ] || fail "the sample application was installed"
  case $(readlink "$dest$command") in
    /*|'') fail "$dest$command is not a relative link" ;;
  esac
  [ "$(readlink -f "$dest$command")" = "$(readlink -f "$lib/launcher")" ] || fail "$dest$command does not lead to the launcher"
  [ -f "$page" ] || fail "no manual page"
  # Every file readable by all, whatever the umask; directories 755.
  mode "$lib/launcher" 755
  mode "$page" 644
  if [ "$with_entry" = 1 ]; then
    mode "$entry" 644
  elif [ -e "$entry" ]; then
    fail "$entry was installed though configured off"
  fi
  find "$dest" -mindepth 1 -type d | while read -r dir; do mode "$dir" 755; done
  # The page names the files where they were installed (as roff writes a
  # blank and a minus sign, and never hyphenated), and this version.
  installed=$(below "$prefix" "$app_dir")/launcher
  roff=$(printf '%s' "$installed" | sed 's/-/\\-/g; s/ /\\ /g')
  grep -qxF ".I \\%$roff" "$page" || fail "$page does not name $installed"
  grep -q "^\.TH QUORVANE 1 .*\"quorvane launcher $version\"" "$page" || fail "$page is not of version $version"

  case $command in
    *[!A-Za-z0-9/._+,:@=-]*) exec_line="Exec=\"$command\" %U" ;;
    *) exec_line="Exec=$command %U" ;;
  esac
  if [ "$with_entry" = 1 ]; then
    notify=false
    [ "$startup_notify" = 1 ] && notify=true
    for line in "$exec_line" StartupWMClass=quorvane StartupNotify=$notify Icon=quorvane \
      "Comment=$(escaped "$comment")"; do
      grep -qxF "$line" "$entry" || fail "$entry lacks: $line"
    done
    # Each list as configured, with its closing ';'; a key only for a list
    # that has items.
    for row in "Categories=$categories" "Keywords=$keywords" "MimeType=$mime_types"; do
      key=${row%%=*} list=$(printf '%s' "${row#*=}" | sed 's/;*$//')
      if [ -n "$list" ]; then
        grep -qxF "$key=$(escaped "$list");" "$entry" || fail "$entry lacks: $key=$list;"
      elif grep -q "^$key=" "$entry"; then
        fail "$entry has a $key key, though no $key were configured: $(grep "^$key=" "$entry")"
      fi
    done
    cp "$entry" "$keep/quorvane.desktop"
  fi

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
readelf -S "$built" | grep -q '\.symtab' || fail "the built launcher should keep its symbols"

# Each component installs what it names and nothing else.
for component in quorvane_launcher quorvane_manual quorvane_desktop; do
  DESTDIR=$tmp/$component "$cmake" --install "$build" --prefix /usr --component $component >/dev/null
  case $component in
    quorvane_launcher) want=$(printf '.%s\n' "$(below /usr "$link_dir")/quorvane" "$(below /usr "$app_dir")/launcher") ;;
    quorvane_manual) want=.$(below /usr "$man_dir")/man1/quorvane.1 ;;
    quorvane_desktop) want=.$(below /usr "$data_dir")/applications/quorvane.desktop ;;
  esac
  [ "$component" != quorvane_desktop ] || [ "$with_entry" = 1 ] || want=
  want=$(printf '%s\n' "$want" | sort)
  got=$(made "$tmp/$component")
  [ "$got" = "$want" ] || fail "component $component installed:
$got
instead of:
$want"
done

# The AppStream metainfo (cmake/appstream.cmake): this build's where it was
# configured with an id (QUORVANE_APPSTREAM_ID, from CTest), else none in the
# install above, and one configured here with an example id instead, with
# the build's generator (QUORVANE_GENERATOR, QUORVANE_MAKE_PROGRAM).
if [ -n "${QUORVANE_APPSTREAM_ID:-}" ]; then
  id=$QUORVANE_APPSTREAM_ID metainfo_build=$build
else
  [ ! -e "$tmp/plain$(below /usr "$data_dir")/metainfo" ] || fail "a metainfo was installed without QUORVANE_APPSTREAM_ID"
  id=org.example.Quorvane metainfo_build=$tmp/appstream-build
  set --
  [ -z "${QUORVANE_GENERATOR:-}" ] || set -- -G "$QUORVANE_GENERATOR"
  [ -z "${QUORVANE_MAKE_PROGRAM:-}" ] || set -- "$@" "-DCMAKE_MAKE_PROGRAM=$QUORVANE_MAKE_PROGRAM"
  out=$("$cmake" -S "${0%/*}/.." -B "$metainfo_build" "$@" -DQUORVANE_APPSTREAM_ID=$id -DQUORVANE_BUILD_TESTS=OFF \
    -DQUORVANE_BUILD_BENCHMARKS=OFF -DQUORVANE_BUILD_SAMPLE=OFF -DQUORVANE_APPSTREAM_LICENSE=MIT \
    "-DQUORVANE_APPSTREAM_HOMEPAGE=https://example.org/quorvane?from=metainfo&lang=en" \
    "-DQUORVANE_APPSTREAM_DESCRIPTION=Quorvane <example> is a desktop application, started through its launcher, in a paragraph of more than eighty characters.;Its second paragraph & its last." \
    2>&1) || fail "configure with an AppStream id: $out"
fi
DESTDIR=$tmp/metainfo "$cmake" --install "$metainfo_build" --prefix /usr --component quorvane_metainfo >/dev/null
applications=$(below /usr "$data_dir")/applications
metainfo=$(below /usr "$data_dir")/metainfo/$id.metainfo.xml
got=$(made "$tmp/metainfo")
[ "$got" = ".$metainfo" ] || fail "component quorvane_metainfo installed:
$got
instead of:
.$metainfo"
metainfo=$tmp/metainfo$metainfo
mode "$metainfo" 644
find "$tmp/metainfo" -mindepth 1 -type d | while read -r dir; do mode "$dir" 755; done
grep -qxF "  <id>$id</id>" "$metainfo" || fail "$metainfo does not have the id $id"
# The launchable is the desktop entry, as the desktop component installs it.
launchable=$(sed -n 's|^ *<launchable type="desktop-id">\(.*\)</launchable>$|\1|p' "$metainfo")
[ -n "$launchable" ] || fail "$metainfo has no desktop-id launchable"
DESTDIR=$tmp/metainfo "$cmake" --install "$metainfo_build" --prefix /usr --component quorvane_desktop >/dev/null
[ -f "$tmp/metainfo$applications/$launchable" ] || fail "the launchable $launchable is not the installed entry: $(made "$tmp/metainfo")"
# Its releases from the changelog, this version the newest.
newest=$(grep -m 1 '<release ' "$metainfo")
case $newest in
  *" version=\"$version\" "*) ;;
  *) fail "the newest release of $metainfo is not $version: $newest" ;;
esac
# With the changes the changelog lists for it.
sed -n "/<release version=\"$version\"/,/<\/release>/p" "$metainfo" | grep -q '^ *<li>.' ||
  fail "the release $version in $metainfo has no list of changes from the changelog"
cp "$metainfo" "$keep/"
# From the build tree alone: a build whose source tree is moved away installs
# the same tree as before the move, and the install writes nothing into the
# build tree but CMake's own install_manifest*.txt. Configured with CMake's
# BUILD_TESTING off, as packagers' tools do, it builds and registers no test.
moved=$tmp/moved
mkdir -p "$moved/source"
copy_source "${0%/*}/.." "$moved/source"
set --
[ -z "${QUORVANE_GENERATOR:-}" ] || set -- -G "$QUORVANE_GENERATOR"
[ -z "${QUORVANE_MAKE_PROGRAM:-}" ] || set -- "$@" "-DCMAKE_MAKE_PROGRAM=$QUORVANE_MAKE_PROGRAM"
out=$("$cmake" -S "$moved/source" -B "$moved/build" "$@" -DBUILD_TESTING=OFF -DQUORVANE_BUILD_BENCHMARKS=OFF \
  -DQUORVANE_BUILD_SAMPLE=OFF -DQUORVANE_APPSTREAM_ID=org.example.Quorvane \
  -DQUORVANE_APPSTREAM_HOMEPAGE=https://example.org/quorvane 2>&1) || fail "configure with BUILD_TESTING=OFF: $out"
out=$("$cmake" --build "$moved/build" 2>&1) || fail "build with BUILD_TESTING=OFF: $out"
registered=$(cd "$moved/build" && "$(dirname "$cmake")/ctest" -N 2>&1) || fail "ctest -N with BUILD_TESTING=OFF: $registered"
printf '%s\n' "$registered" | grep -qx 'Total Tests: 0' || fail "BUILD_TESTING=OFF, yet tests are registered: $registered"
[ ! -e "$moved/build/tests" ] || fail "BUILD_TESTING=OFF, yet the tests' directory was made: $moved/build/tests"
# Installed at another prefix than the configured one, so that the page and
# the entry are written at install time.
DESTDIR=$moved/before "$cmake" --install "$moved/build" --prefix /opt/moved >/dev/null
mv "$moved/source" "$moved/gone"
# Every file of the build tree with its size and time, but CMake's manifest.
tree() { find "$1" ! -name 'install_manifest*.txt' -printf '%p %s %T@\n' | sort; }
tree "$moved/build" >"$moved/build-before.txt"
out=$(DESTDIR=$moved/after "$cmake" --install "$moved/build" --prefix /opt/moved 2>&1) ||
  fail "cmake --install needs the source tree, which was moved away: $out"
tree "$moved/build" >"$moved/build-after.txt"
if ! written=$(diff "$moved/build-before.txt" "$moved/build-after.txt"); then
  fail "cmake --install wrote into the build tree:
$written"
fi
[ "$(made "$moved/after")" = "$(made "$moved/before")" ] || fail "without the source tree, the install made:
$(made "$moved/after")
instead of:
$(made "$moved/before")"
differ=$(diff -r --no-dereference "$moved/before" "$moved/after" 2>&1) || fail "without the source tree, the installed files differ: $differ"

echo "install: ok"
