#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Proves the release, in parts: what .ci/release.sh refuses
# (.ci/release-refusals.sh); that a stopped release leaves nothing behind
# (.ci/release-stops.sh); then a release from a clone of HEAD, its remake
# with --tarball in the tree the tarball holds, and its rebuild
# from that release's own tarball, unpacked elsewhere, in a root made from
# that release's package list, at another time, with another umask, locale
# and time zone, which must give the same files; the rebuild signs with a
# key made for the run and thrown away, and both signatures are verified.
# Last, the bill of materials and the provenance are read back against the
# files (.ci/release-documents-check.py).
#
# Usage (as root, on a Debian host): bash .ci/release-check.sh
#
# Contract:
# - Every architecture is released: one that cannot be built fails the
#   check, as it fails the release. QUORVANE_RELEASE_ARCHS, which limits a
#   try to some, is refused in CI (QUORVANE_CI) and otherwise said in the
#   last line: that is no complete release.
# - Names each file that differs between the runs, or that one lacks.
# - Exit status: 0 when all holds, 1 otherwise; the last line says which.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD

# shellcheck source=release-check-common.sh
. .ci/release-check-common.sh
[ "$(id -u)" -eq 0 ] || die "needs root (.ci/release.sh makes a Debian root)"
# jq for the README's commands that check a download.
for tool in git gpg cmp sha256sum jq readelf python3 setsid ps; do
  command -v "$tool" >/dev/null || die "$tool is missing"
done
# The schema is checked by Debian's python3-jsonschema.
python=
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c 'import jsonschema' 2>/dev/null; then
    python=$candidate
    break
  fi
done
[ -n "$python" ] || die "python3-jsonschema is missing (sh .ci/packages.sh release)"
[ -z "$(git status --porcelain=v1 --untracked-files=no)" ] ||
  say "note: the tree has changes that are not committed; the release is made of HEAD alone"

partial=
if [ -n "${QUORVANE_RELEASE_ARCHS+set}" ]; then
  case ${QUORVANE_CI:-} in
    '' | false | 0) partial=$QUORVANE_RELEASE_ARCHS ;;
    *) die "QUORVANE_RELEASE_ARCHS ($QUORVANE_RELEASE_ARCHS) is set: CI releases every architecture" ;;
  esac
  say "only $partial (QUORVANE_RELEASE_ARCHS): no complete release"
fi

work=$(mktemp -d /var/tmp/quorvane-release-check.XXXXXX)
# The roots it made, and gpg's agent for its key.
# shellcheck disable=SC2317 # run on exit
clean() {
  [ ! -d "$work/gnupg" ] || GNUPGHOME=$work/gnupg gpgconf --kill all 2>/dev/null || true
  for root in "$work/root" "$work/root-bad"; do
    [ ! -d "$root/root" ] || bash tools/root.sh --remove "$root" || true
  done
}

start=$SECONDS
first=$work/one/clone
git clone -q --no-hardlinks "$tree" "$first"
job bash .ci/release-refusals.sh "$first" || exit 1
say "making the root"
bash "$first/.ci/release.sh" --root "$work/root" || die "the root could not be made"
say "root made ($((SECONDS - start))s)"
job bash .ci/release-stops.sh "$first" "$work/root" || exit 1

# Runs COMMAND in WHERE as a job, its output in LOG; a failure shows the
# log. Usage: run WHAT WHERE LOG COMMAND...
run() {
  local what=$1 where=$2 log=$3 started=$SECONDS status=0
  shift 3
  job env -C "$where" "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    return "$status"
  fi
  say "$what in $where ($((SECONDS - started))s)"
}
run released "$first" "$work/one.log" env -u QUORVANE_RELEASE_GPG_KEY QUORVANE_RELEASE_ROOT="$work/root" \
  LC_ALL=C.UTF-8 TZ=UTC bash .ci/release.sh "$work/out-one" || die "the release in $first failed"
grep -q "^release: no signature" "$work/one.log" || die "an unsigned release does not say so"
# What each launcher was built with, as the release found it.
grep "^release: [a-z0-9]*: built and checked: " "$work/one.log" || true
release=$work/out-one
name=$(basename "$release"/quorvane-launcher-*.tar.gz .tar.gz)
# The files that differ between two releases, or that one lacks, but for
# the signatures.
differ() {
  local file base names=""
  for file in "$1"/* "$2"/*; do
    base=${file##*/}
    case $base in *.asc) continue ;; esac
    case " $names " in *" $base "*) continue ;; esac
    cmp -s "$1/$base" "$2/$base" || names="$names $base"
  done
  printf '%s' "$names"
}

# --tarball FILE: by the script of the tree the tarball holds, with the
# tarball elsewhere, named by a path from where the release is started (not
# the tree), in the same root.
third=$work/three
mkdir -p "$third/tree" "$third/published"
cp "$release/$name.tar.gz" "$third/published/"
tar -C "$third/tree" -xzf "$release/$name.tar.gz"
run "remade with --tarball" "$third" "$work/three.log" env -u QUORVANE_RELEASE_GPG_KEY \
  QUORVANE_RELEASE_ROOT="$work/root" bash "tree/$name/.ci/release.sh" --tarball "published/$name.tar.gz" "$work/out-three" ||
  die "the release with --tarball from $third failed"
grep -q "^release: remaking the release of $(git -C "$first" rev-parse HEAD) from $third/published/$name.tar.gz" "$work/three.log" ||
  die "the release with --tarball does not say it remakes the release of HEAD from the tarball it was given"
changed=$(differ "$release" "$work/out-three")
[ -z "$changed" ] || die "the release and its remake with --tarball differ in:$changed"
bash tools/root.sh --remove "$work/root"

# The list with one version no mirror has.
awk '/^#/ { next } !done { $3 = "0~no.such.version"; done = 1 } { print }' "$release/$name.packages" >"$work/old.packages"
bad=$(sed -n '1s/^\([^ ]*\) \([^ ]*\) \([^ ]*\) .*/\1 \2 \3/p' "$work/old.packages")
status=0
bash "$first/.ci/release.sh" --root "$work/root-bad" --from-packages "$work/old.packages" >"$work/bad.log" 2>&1 || status=$?
{ [ "$status" -eq 1 ] && grep -q -F "cannot get 1 package(s) of old.packages from the mirror" "$work/bad.log" &&
  [ "$(grep -c -F "$bad (not offered)" "$work/bad.log")" -eq 1 ] && [ ! -e "$work/root-bad" ]; } || {
  cat "$work/bad.log" >&2
  die "a root from a list with a version the mirror lacks did not fail naming it ($bad)"
}
say "a recorded version the mirror does not serve is named: $(tail -n 1 "$work/bad.log")"

# README.md's own commands for whoever downloads a release.
readme() {
  sh tools/readme-block.sh ".ci/release-check.sh: $1" >"$work/$1.sh" ||
    die "README.md has no shell block marked <!-- .ci/release-check.sh: $1 -->"
}
readme rebuild
readme verify
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-gen-key "quorvane release check <release-check@invalid>" default default never 2>"$work/gpg.log" || {
  cat "$work/gpg.log" >&2
  die "gpg could not make a key for the run"
}
key=$(gpg --batch --with-colons --list-secret-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
# The rebuild: from the published tarball, package list and SHA256SUMS alone,
# where no git checkout is, in a root of the recorded package versions, with
# another umask, locale and time zone, signed with a key made for the run.
second=$work/a/second/much/longer/place
mkdir -p "$second"
cp "$release/$name.tar.gz" "$release/$name.packages" "$release/SHA256SUMS" "$second/"
umask_was=$(umask)
umask 077
status=0
run "rebuilt by README.md's commands" "$second" "$work/two.log" \
  env LC_ALL=POSIX LANG=C TZ=IST-5:30 QUORVANE_RELEASE_GPG_KEY="$key" sh -e "$work/rebuild.sh" || status=$?
umask "$umask_was"
rebuilt=$second/$name/OUT
[ -f "$rebuilt/SHA256SUMS" ] || die "README.md's rebuild commands made no release in $rebuilt"
grep -q "^release: remaking the release of $(git -C "$first" rev-parse HEAD) from $second/$name.tar.gz" "$work/two.log" ||
  die "the rebuild does not say it remakes the release of HEAD from the tarball beside it"

(cd "$release" && sha256sum --quiet -c SHA256SUMS) || die "sha256sum -c fails in the first release"
changed=$(differ "$release" "$rebuilt")
[ -z "$changed" ] || die "the release and its rebuild from its tarball differ in:$changed"
[ "$status" -eq 0 ] || die "README.md's rebuild commands failed in $second (status $status)"
# What a user who downloads it runs, on the signed one: the digest the
# provenance gives a launcher is the file's.
run "checked by README.md's commands" "$rebuilt" "$work/verify.log" sh -e "$work/verify.sh" ||
  die "README.md's commands to check a download fail on the signed release"
digests=$(tail -n 2 "$work/verify.log" | cut -d ' ' -f 1 | sort -u | wc -l)
[ "$digests" -eq 1 ] || die "README.md's commands show two digests of a launcher: $(tail -n 2 "$work/verify.log" | tr '\n' ' ')"
{ [ -z "$(cd "$release" && ls -- *.asc 2>/dev/null)" ] && [ -e "$rebuilt/SHA256SUMS.asc" ]; } ||
  die "only the release given a key has signatures"

# The bill of materials and the provenance, read back against the files.
checked=$("$python" .ci/release-documents-check.py "$release" "$name" "$(git -C "$first" rev-parse HEAD)" \
  "$(git -C "$first" log -1 --format=%ct HEAD)" ${partial:+--partial}) || exit 1
files=$(wc -l <"$release/SHA256SUMS")
packages=$(grep -c -v '^#' "$release/$name.packages")
said="passed: a release and its rebuild from its own tarball alone, in a root of its recorded packages,"
said="$said are identical ($files files in SHA256SUMS, $packages packages in its list), the signatures verify,"
said="$said the bill of materials is valid SPDX 2.3, the provenance names every file, $checked launchers"
said="$said link nothing and the bill of materials names what built them"
say "$said${partial:+; no complete release: only $partial (QUORVANE_RELEASE_ARCHS)} ($((SECONDS - start))s)"
