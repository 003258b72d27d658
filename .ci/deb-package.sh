#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Builds the Debian package of dist/debian as a buildd does, from its
# source package, installs it and starts it, and holds PACKAGING.md to what
# today's tools say.
#
# Contract: run as root inside a fresh Debian root (no package lists needed;
# network to the mirror of its apt sources; for unstable the caller sets
# Acquire::Check-Valid-Until "false"), in its own mount namespace, with the
# tree at the working directory. Nothing in that tree is changed. It
#   1. installs the build dependencies of dist/debian/control, lintian and blhc;
#   2. makes the source package a maintainer uploads (the tree as the
#      release tarball holds it, dist/debian as debian/, dpkg-source -b) and
#      runs lintian on it; every build below is made in a new directory that
#      `dpkg-source -x` unpacks from it, .pc/ and all, as on a buildd;
#   3. checks that an option debian/rules does not know is ignored with one
#      warning line, and that a value its option does not take stops it;
#   4. as root: dpkg-buildpackage -us -uc -b with warnings as errors and an
#      unknown option given, TMPDIR of mode 700 on a noexec tmpfs, and
#      QUORVANE_CI set, so that dh_auto_test runs the whole suite with no
#      test skipped for what the machine lacks; in unstable with
#      DEB_BUILD_MAINT_OPTIONS=optimize=+lto;
#   5. as an ordinary user, with a TMPDIR of mode 700, in a tree it unpacked
#      itself: dpkg-buildpackage -rfakeroot --as-root -T binary, the
#      one-step `fakeroot debian/rules binary` many packagers use, so the
#      suite runs under fakeroot (only the tests that need real root may
#      skip there);
#   6. lintian (every tag, pedantic and experimental ones included) on both
#      builds, blhc on the build log, hardening-check on the packaged
#      launcher: any tag, complaint or line short of "yes" that PACKAGING.md
#      does not name fails the run, naming it; the package records nothing
#      as built into it (no Built-Using, no Static-Built-Using), since the
#      launcher links no library, and holds the launcher, its link and its
#      page, and no desktop entry or metainfo (the application's package
#      ships those);
#   7. after each build: debian/ still is dist/debian; the package installs
#      with apt-get, `quorvane` from the command path says it could not
#      start the missing application and, with one put beside it, starts it
#      with the exact vector; `man quorvane` shows the page, and the purged
#      package leaves nothing;
#   8. in Debian 13 only: a cross build for arm64 (apt-get build-dep -a
#      arm64 -Pcross,nocheck, dpkg-buildpackage --host-arch arm64
#      -Pcross,nocheck) in one more unpacked tree, whose launcher must be an
#      arm64 file.
# Exits 0 when all passed; otherwise prints one line saying what failed.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8

die() {
  echo "deb-package: $*" >&2
  exit 1
}
[ "$(id -u)" = 0 ] || die "run as root, in a Debian root of its own"
src=$PWD
[ -f "$src/PACKAGING.md" ] || die "no PACKAGING.md in $src"
[ -d "$src/dist/debian" ] || die "no dist/debian in $src"
version=$(sh "$src/tools/version.sh" "$src")
[ -n "$version" ] || die "no version in CMakeLists.txt"
# shellcheck disable=SC1091 # the root's own file, read at run time
release=$(. /etc/os-release && echo "${PRETTY_NAME:-Debian}")

work=$(mktemp -d /var/tmp/deb-package.XXXXXX)
# DEB_PACKAGE_LOGS, where set, is a directory that keeps the build logs and
# the tools' reports.
keep() {
  if [ -n "${DEB_PACKAGE_LOGS:-}" ]; then
    cp "$work"/*.log "$work"/*.txt "$DEB_PACKAGE_LOGS"/ 2>/dev/null || true
  fi
}
trap 'keep; umount "$work/tmp" 2>/dev/null || true; rm -rf "$work"' EXIT
# The source package's tree, unpacked into DIR/quorvane-launcher-VERSION
# as a buildd unpacks it (run as USER where given).
unpack() {
  local to=$1/quorvane-launcher-$version
  mkdir -p "$1"
  if [ -n "${2:-}" ]; then
    setpriv --reuid="$2" --regid="$2" --init-groups --reset-env dpkg-source -x "$dsc" "$to"
  else
    dpkg-source -x "$dsc" "$to"
  fi >"$1/unpack.log" 2>&1 || die "dpkg-source -x cannot unpack the source package: $(tail -n 3 "$1/unpack.log")"
  diff -r "$src/dist/debian" "$to/debian" >/dev/null || die "debian/ of the unpacked source package is not dist/debian"
}
# After a build in DIR: every file of dist/debian is in debian/ as it was.
unchanged() {
  local f
  while read -r f; do
    cmp -s "$src/dist/debian/$f" "$1/debian/$f" || die "the build changed debian/$f: CI must build dist/debian as it is"
  done < <(cd "$src/dist/debian" && find . -type f)
}

# Debian 13's root also cross-builds; unstable's builds with LTO.
unstable=
case $(cat /etc/debian_version) in */sid) unstable=1 ;; esac

apt-get -q update
# man-db to read the installed page; the rest to build and check.
apt-get -q install -y --no-install-recommends build-essential devscripts lintian blhc fakeroot man-db </dev/null
debversion=$(dpkg-parsechangelog -l "$src/dist/debian/changelog" -S Version)
[ "${debversion%-*}" = "$version" ] || die "dist/debian/changelog is at $debversion, project() at $version"

# The source package a maintainer uploads, made from the tree as the
# release tarball holds it with dist/debian as debian/ (a debian/ of the
# tree's own, as a packaging repository has, is left out).
mkdir -m 755 "$work/source"
to=$work/source/quorvane-launcher-$version
mkdir -p "$to"
bash "$src/tools/copy-tree.sh" "$src" "$to"
tar -C "$work/source" -czf "$work/source/quorvane-launcher_$version.orig.tar.gz" "quorvane-launcher-$version"
cp -R "$src/dist/debian" "$to/debian"
(cd "$to" && dpkg-source -b .) || die "dpkg-source cannot build the source package"
rm -rf "$to"
dsc=$work/source/quorvane-launcher_$debversion.dsc
chmod -R a+rX "$work/source"
unpack "$work/root"
apt-get -q build-dep -y "$work/root/quorvane-launcher-$version" </dev/null

lint() {
  local what=$1 log=$2
  shift 2
  # One tag a line: "X: package type: tag details"; O: for an overridden one.
  lintian --display-info --display-experimental --pedantic --show-overrides --fail-on none "$@" >"$log" 2>&1 ||
    die "lintian could not check the $what: $(tail -n 3 "$log")"
  cat "$log"
  local tag
  sed -n 's/^[A-Z]: [^ ]*\( [a-z]*\)\?: \([a-z0-9+.-]*\).*/\2/p' "$log" | sort -u | while read -r tag; do
    grep -qF "\`$tag\`" "$src/PACKAGING.md" || die "lintian ($release) tag not named in PACKAGING.md: $tag ($what)"
  done
}

# Policy 4.9.1: an option debian/rules does not know is ignored, with one
# warning line naming it; a value its own option does not take stops it.
tree=$work/root/quorvane-launcher-$version
out=$(cd "$tree" && DEB_BUILD_OPTIONS="nocheck quorvane-frobnicate=1" debian/rules clean 2>&1) ||
  die "debian/rules stopped on the unknown DEB_BUILD_OPTIONS=quorvane-frobnicate=1: $out"
warned=$(printf '%s\n' "$out" | grep -c 'DEB_BUILD_OPTIONS: .*quorvane-frobnicate=1' || true)
[ "$warned" = 1 ] || die "debian/rules said $warned lines of the unknown DEB_BUILD_OPTIONS=quorvane-frobnicate=1, not one: $out"
echo "deb-package: the unknown DEB_BUILD_OPTIONS=quorvane-frobnicate=1 is ignored: $(printf '%s\n' "$out" | grep 'quorvane-frobnicate')"
for bad in quorvane-werror=maybe "quorvane-werror=yes quorvane-werror=no"; do
  if out=$(cd "$tree" && DEB_BUILD_OPTIONS="nocheck $bad" debian/rules clean 2>&1); then
    die "debian/rules took DEB_BUILD_OPTIONS=$bad"
  fi
  case $out in
    *"DEB_BUILD_OPTIONS: quorvane-werror "*) echo "deb-package: DEB_BUILD_OPTIONS=$bad stops the build: $out" ;;
    *) die "debian/rules stopped on DEB_BUILD_OPTIONS=$bad without naming it: $out" ;;
  esac
done

lint "source package" "$work/lintian-source.txt" "$dsc"

# A TMPDIR as libpam-tmpdir makes it (mode 700), on a tmpfs mounted noexec as
# hardened builders have it.
mkdir -m 1777 "$work/tmp"
mount -t tmpfs -o noexec,nosuid,nodev,mode=1777 tmpfs "$work/tmp"
mkdir -m 711 "$work/tmp/user"
mkdir -m 700 "$work/tmp/user/0"

# The package of DEB installed as a user gets it: started by name, alone
# and with an application beside it, its page read; then purged, leaving
# nothing of it.
installed() {
  local deb=$1 what=$2 files path
  apt-get -q install -y "$deb" </dev/null || die "the $what's package does not install: $deb"
  [ "$(command -v quorvane)" = /usr/bin/quorvane ] || die "the $what's package gives no quorvane command on the path"
  sh "$src/.ci/installed-start.sh" /usr/bin /usr/lib/quorvane
  man -w quorvane | grep -qx /usr/share/man/man1/quorvane.1.gz || die "man finds no installed page: $(man -w quorvane 2>&1)"
  page=$(MANWIDTH=80 GROFF_NO_SGR=1 man -P cat quorvane 2>&1 | col -b)
  printf '%s\n' "$page" | grep -qx ' *quorvane - start the quorvane application' ||
    die "man quorvane does not show the page: $(printf '%s\n' "$page" | head -n 12)"
  files=$(dpkg -L quorvane-launcher)
  apt-get -q purge -y quorvane-launcher </dev/null || die "the $what's package does not purge"
  ! dpkg -s quorvane-launcher >/dev/null 2>&1 || die "quorvane-launcher is still known to dpkg after the purge"
  # What the package alone brought (its own directories included) is gone;
  # directories it shares with others stay.
  while read -r path; do
    [ -n "$path" ] || continue
    if [ -d "$path" ] && [ ! -L "$path" ]; then
      case $path in
        /usr/lib/quorvane | /usr/share/doc/quorvane-launcher) die "the purge left $path" ;;
      esac
    elif [ -e "$path" ] || [ -L "$path" ]; then
      die "the purge left $path"
    fi
  done <<<"$files"
  echo "deb-package: the $what's package installed, started, showed its page and purged clean"
}

lto=
[ -z "$unstable" ] || lto=optimize=+lto
echo "deb-package: as root from the unpacked source package, TMPDIR noexec and mode 700${lto:+, DEB_BUILD_MAINT_OPTIONS=$lto}"
(
  cd "$tree"
  DEB_BUILD_OPTIONS="quorvane-werror=yes quorvane-frobnicate=1" DEB_BUILD_MAINT_OPTIONS=$lto \
    TMPDIR=$work/tmp/user/0 QUORVANE_CI=1 dpkg-buildpackage -us -uc -b
) 2>&1 | tee "$work/root.log"
ls "$work"/root/quorvane-launcher_"$debversion"_*.changes >/dev/null || die "the root build made no package"
unchanged "$tree"
if [ -n "$lto" ]; then
  grep -q -- ' -flto=auto -ffat-lto-objects .*src/launch\.cpp$' "$work/root.log" || die "the LTO build compiled the launcher without -flto=auto -ffat-lto-objects"
fi
lint "root build" "$work/lintian-root.txt" "$work"/root/quorvane-launcher_"$debversion"_*.changes

# blhc reads the compile lines with Debian's checks (--debian: the compiler
# builds PIE by default, which blhc otherwise asks of every line once one
# line has -fPIE): each complaint must be on a line PACKAGING.md explains
# (the build-time program of the error texts, the tests' stand-in
# application), in words PACKAGING.md has.
blhc --debian "$work/root.log" >"$work/blhc.txt" 2>&1 || true
cat "$work/blhc.txt"
while read -r line; do
  case $line in
    *" -P "*/cmake/error_texts_make.cmake | *" -c "*/tests/bare_app.cpp)
      grep -qF "${line%%: *}" "$src/PACKAGING.md" ||
        die "blhc ($release) says what PACKAGING.md does not: ${line%%: *} (${line##*/})" ;;
    *) die "blhc ($release) complains of what PACKAGING.md does not name: $line" ;;
  esac
done < <(grep -v '^$' "$work/blhc.txt" || true)
deb=$(ls "$work"/root/quorvane-launcher_"$debversion"_*.deb)
for field in Built-Using Static-Built-Using; do
  [ -z "$(dpkg-deb -f "$deb" "$field")" ] || die "the package records $field: $(dpkg-deb -f "$deb" "$field"), but the launcher links no library"
done
# hardening-check reads a file that links no C library: each line of its
# report that is not a plain "yes" must be one PACKAGING.md explains.
dpkg-deb -x "$deb" "$work/unpacked"
hardening-check "$work/unpacked/usr/lib/quorvane/launcher" >"$work/hardening-check.txt" 2>&1 || true
cat "$work/hardening-check.txt"
grep -q '^ Read-only relocations: ' "$work/hardening-check.txt" || die "hardening-check gave no report: $(cat "$work/hardening-check.txt")"
while read -r line; do
  grep -qF -- "$line" "$src/PACKAGING.md" || die "hardening-check ($release) says what PACKAGING.md does not: $line"
done < <(sed -n 's/^ \([A-Z][^:]*: \)/\1/p' "$work/hardening-check.txt" | grep -v ': yes$')
# The launcher, its link and its page; the application's package ships the
# desktop entry and the metainfo with what they start.
contents=$(dpkg-deb -c "$deb")
for want in ./usr/lib/quorvane/launcher "./usr/bin/quorvane -> ../lib/quorvane/launcher" ./usr/share/man/man1/quorvane.1.gz; do
  printf '%s\n' "$contents" | grep -qF " $want" || die "the package does not hold $want: $contents"
done
! printf '%s\n' "$contents" | grep -E '\.desktop$|/metainfo/|/icons/' || die "the package holds the application's desktop files"
installed "$deb" "root build"

echo "deb-package: as an ordinary user under fakeroot, from the source package it unpacked, TMPDIR mode 700"
id builder >/dev/null 2>&1 || useradd --create-home builder
uid=$(id -u builder)
mkdir -m 700 "$work/tmp/user/$uid"
chown builder: "$work/tmp/user/$uid"
mkdir "$work/user"
chown builder: "$work/user"
# The user reaches the source package and its own tree, and nothing else
# of the root's work.
chmod 711 "$work"
unpack "$work/user" builder
(
  cd "$work/user/quorvane-launcher-$version"
  setpriv --reuid=builder --regid=builder --init-groups --reset-env \
    env TMPDIR="$work/tmp/user/$uid" dpkg-buildpackage -us -uc -rfakeroot --as-root -T binary
) 2>&1 | tee "$work/user.log"
deb=$(ls "$work"/user/quorvane-launcher_"$debversion"_*.deb) || die "the user's build made no package"
unchanged "$work/user/quorvane-launcher-$version"
! dpkg-deb -c "$deb" | grep -q '\.desktop$' || die "the user's package holds a desktop entry"
# Only the tests that need real root may skip under fakeroot, and the
# validation of the desktop entry, which this package does not install.
obj=$(ls -d "$work"/user/quorvane-launcher-"$version"/obj-*)
skipped=$(cmake -P "$work/user/quorvane-launcher-$version/tests/skipped.cmake" "$obj" 2>&1) || die "tests failed: $skipped"
echo "$skipped"
printf '%s\n' "$skipped" | grep -q '^  [^ ]' || die "under fakeroot no test skipped: the tests that need real root ran on a faked root"
printf '%s\n' "$skipped" | grep '^  [^ ]' | grep -v -e ': needs root' -e '^  validate_entry: built without the desktop entry' &&
  die "under fakeroot a test skipped for another reason than root"
lint "user's build" "$work/lintian-user.txt" "$deb"
installed "$deb" "user's build"

if [ -z "$unstable" ]; then
  echo "deb-package: a cross build for arm64, from the unpacked source package, -Pcross,nocheck"
  dpkg --add-architecture arm64
  apt-get -q update
  apt-get -q install -y --no-install-recommends crossbuild-essential-arm64 </dev/null
  mkdir "$work/cross"
  unpack "$work/cross"
  apt-get -q build-dep -y -a arm64 -Pcross,nocheck "$work/cross/quorvane-launcher-$version" </dev/null ||
    die "apt-get build-dep -a arm64 -Pcross,nocheck cannot install the cross build's dependencies"
  (
    cd "$work/cross/quorvane-launcher-$version"
    TMPDIR=$work/tmp/user/0 dpkg-buildpackage -us -uc -b --host-arch arm64 -Pcross,nocheck
  ) 2>&1 | tee "$work/cross.log"
  deb=$work/cross/quorvane-launcher_${debversion}_arm64.deb
  [ -f "$deb" ] || die "the cross build made no arm64 package: $(tail -n 3 "$work/cross.log")"
  unchanged "$work/cross/quorvane-launcher-$version"
  [ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || die "the cross build's package is for $(dpkg-deb -f "$deb" Architecture)"
  dpkg-deb -x "$deb" "$work/cross/unpacked"
  header=$(LC_ALL=C readelf -h "$work/cross/unpacked/usr/lib/quorvane/launcher") || die "readelf cannot read the cross-built launcher"
  { printf '%s\n' "$header" | grep -qE '^ *Machine: +AArch64$' && printf '%s\n' "$header" | grep -qE '^ *Class: +ELF64$'; } ||
    die "the cross-built launcher is no arm64 file: $(printf '%s\n' "$header" | grep -E 'Class|Machine')"
  echo "deb-package: the cross build gave an arm64 package whose launcher is an AArch64 ELF64 file"
fi
what=", the arm64 cross build too"
[ -z "$unstable" ] || what=" (the root one with LTO)"
echo "deb-package: $release: the builds from the unpacked source package passed$what;" \
  "lintian and blhc named only what PACKAGING.md names; both packages installed, started and purged clean"
