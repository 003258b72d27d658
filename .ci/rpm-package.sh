#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Builds the source RPM and the RPMs of this tree from
# dist/rpm/quorvane-launcher.spec as it is, with Fedora's default flags (LTO
# among them), its automatic debug packages and %check running the whole
# suite; holds rpmlint (on the spec, the SRPM and the RPMs) and rpm's
# dependency generator to what PACKAGING.md names; then installs the package
# into an empty root and starts the launcher there.
#
# Contract: run on the build host as root (Debian's rpm, elfutils, debugedit,
# rpmlint and g++ installed: `sh .ci/packages.sh build test rpm`), from anywhere;
# the tree is the one this script is in and is not changed: the source
# archive and rpm's directories go into a temporary build directory of the
# tree, removed at the end. Debian's rpm has no distribution macros, so
# .ci/rpm-macros gives Fedora's (the default flags, %cmake, %cmake_build,
# %cmake_install, %ctest, the debug packages) to this build alone, and the build
# dependencies are not checked (--nodeps): they are Fedora's names.
# Exits 0 when the build, %check and the checks passed; otherwise prints one
# line saying what failed.
set -euo pipefail
export LC_ALL=C.UTF-8
src=$(cd "$(dirname "$0")/.." && pwd)
die() {
  echo "rpm-package: $*" >&2
  exit 1
}
version=$(sh "$src/tools/version.sh" "$src")
[ -n "$version" ] || die "no version in CMakeLists.txt"
[ "$(id -u)" = 0 ] || die "run as root: the package is installed into a root of its own"
for tool in rpmbuild rpmlint find-debuginfo eu-strip g++; do
  command -v "$tool" >/dev/null || die "$tool not found: sh .ci/packages.sh build test rpm"
done
spec=$src/dist/rpm/quorvane-launcher.spec
# In a build directory of the tree (ignored by git, left out of the source
# archive): the suite executes the files it makes, and a TMPDIR may be noexec.
work=$(mktemp -d "$src/build-rpm.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{SOURCES,BUILD,RPMS,SRPMS}
rpmbuild() {
  command rpmbuild --load "$src/.ci/rpm-macros" --define "_topdir $work" --nodeps "$@"
}

bash "$src/tools/copy-tree.sh" "$src" "$work/stage/quorvane-launcher-$version"
tar -C "$work/stage" -czf "$work/SOURCES/quorvane-launcher-$version.tar.gz" "quorvane-launcher-$version"
rpmbuild -ba "$spec" 2>&1 | tee "$work/build.log" || die "rpmbuild failed: $(tail -n 3 "$work/build.log")"
# Fedora's flags reached the build, and the launcher's compile line.
for flag in -flto=auto -ffat-lto-objects -Wp,-D_FORTIFY_SOURCE=3 -fstack-protector-strong -fstack-clash-protection; do
  grep -E -- "^\[[0-9]+/[0-9]+\] .* $flag .*src/launch\.cpp$" "$work/build.log" >/dev/null ||
    die "the launcher was not compiled with Fedora's $flag"
done
grep -E -- '^\[[0-9]+/[0-9]+\] .* -Wl,-z,relro -Wl,--as-needed -Wl,-z,now -flto=auto .* -o launcher ' "$work/build.log" >/dev/null ||
  die "the launcher was not linked with Fedora's linker flags"
grep -q '^+ /usr/bin/ctest --test-dir' "$work/build.log" || die "%check did not run the suite"
grep -q '100% tests passed' "$work/build.log" || die "%check did not pass the whole suite"
mapfile -t rpms < <(find "$work/RPMS" -name '*.rpm' | sort)
printf '%s\n' "${rpms[@]}"
for kind in debuginfo debugsource; do
  printf '%s\n' "${rpms[@]}" | grep -q "quorvane-launcher-$kind-" || die "no $kind package"
done
main=$(printf '%s\n' "${rpms[@]}" | grep "/quorvane-launcher-$version-")
# What rpm's dependency generator gave the launcher.
requires=$(rpm -qp --requires "$main")
echo "$requires"
! printf '%s\n' "$requires" | grep -q 'rtld(GNU_HASH)' || die "the package requires rtld(GNU_HASH): the spec's filter is missing"
libdir=$(rpm --eval '%{_libdir}')
rpm -qlp "$main" | grep -qx "$libdir/quorvane" || die "the package does not own its directory $libdir/quorvane"
! rpm -qlp "$main" | grep -E '\.desktop$|/metainfo/|/icons/' || die "the package holds the application's desktop files"
mapfile -t srpms < <(find "$work/SRPMS" -name '*.src.rpm')
[ "${#srpms[@]}" = 1 ] || die "rpmbuild made ${#srpms[@]} source RPMs, not one"

# rpmlint on the spec, the SRPM and the RPMs: every tag it gives must be one
# PACKAGING.md names.
rpmlint "$spec" "${srpms[@]}" "${rpms[@]}" >"$work/rpmlint.txt" 2>&1 || true
cat "$work/rpmlint.txt"
sed -n 's/^[^ ]*: [EW]: \([a-z0-9-]*\).*/\1/p' "$work/rpmlint.txt" | sort -u | while read -r tag; do
  grep -qF "\`$tag\`" "$src/PACKAGING.md" || die "rpmlint tag not named in PACKAGING.md: $tag"
done
grep -q ' packages and 1 specfiles checked' "$work/rpmlint.txt" || die "rpmlint did not check the packages and the spec: $(tail -n 1 "$work/rpmlint.txt")"

# Installed into an empty root, the launcher starts an application beside it.
root=$work/root
mkdir "$root"
rpm --root "$root" --nodeps -i "$main" || die "the package does not install into an empty root"
sh "$src/.ci/installed-start.sh" "$root/usr/bin" "$root$libdir/quorvane"
echo "rpm-package: built with Fedora's flags, %check passed, rpmlint on the spec, SRPM and RPMs named only what PACKAGING.md names, installed and started"
