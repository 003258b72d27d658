#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Proves what .ci/release.sh refuses: each case ends with status 1 and one
# line that names it, before the release makes anything.
#
# Usage (as root): bash .ci/release-refusals.sh CLONE
#   CLONE  a clean clone of the commit to release, whose .ci/release.sh is
#          tried; its README.md is changed and a file added for one case,
#          then put back
#
# Contract:
# - The cases: an OUT that is not empty (and is not written to), a changed
#   tree (naming the files), a missing tool, a QUORVANE_RELEASE_ARCHS that
#   names no architecture, an unknown one or one twice, a signing key gpg
#   lacks, a package list that is no list (named by a path from where the
#   caller is, too), and a tarball that is none.
# - A refused release makes no OUT and calls neither mktemp nor mkdir (each
#   call is noted by .ci/release-noted-call.sh: other releases may run on
#   this host at the same time, so /var/tmp itself tells nothing).
# - Exit status: 0 when every case holds, after the line
#   "release-check: refusals hold"; 1 at the first that does not, with one
#   line "release-check: FAILED: ..." on stderr.
set -euo pipefail
# The paths given are the caller's, from where it runs this.
if [ $# -gt 0 ]; then
  mapfile -t paths < <(realpath -m -- "$@")
  set -- "${paths[@]}"
fi
cd "$(dirname "$0")/.."

# shellcheck source=release-check-common.sh
. .ci/release-check-common.sh
{ [ $# -eq 1 ] && [ -f "$1/.ci/release.sh" ]; } || die "usage: bash .ci/release-refusals.sh CLONE (a clone holding .ci/release.sh)"
first=$1
work=$(mktemp -d /var/tmp/quorvane-release-refusals.XXXXXX)
mkdir "$work/shim"
for tool in mktemp mkdir; do
  ln -s "$PWD/.ci/release-noted-call.sh" "$work/shim/$tool"
done
export QUORVANE_CALLS=$work/made

# Each case: what, the line it must print, then the command.
refused() {
  local what=$1 expect=$2 status=0
  shift 2
  rm -f "$work/made"
  PATH=$work/shim:$PATH "$@" >"$work/refused.log" 2>&1 || status=$?
  [ "$status" -eq 1 ] || die "$what: .ci/release.sh ended with status $status, not 1: $(tail -n 1 "$work/refused.log")"
  { [ "$(wc -l <"$work/refused.log")" -eq 1 ] && grep -q -F -e "$expect" "$work/refused.log"; } || {
    cat "$work/refused.log" >&2
    die "$what: .ci/release.sh did not say \"$expect\" in one line"
  }
  [ ! -e "$work/out" ] || die "$what: a refused release made its OUT"
  [ ! -e "$work/made" ] || die "$what: a refused release made something: $(tr '\n' ';' <"$work/made")"
}
mkdir "$work/full"
echo keep >"$work/full/old"
refused "an OUT that is not empty" "is not an empty directory" bash "$first/.ci/release.sh" "$work/full"
if [ "$(ls -A "$work/full")" != old ] || [ "$(cat "$work/full/old")" != keep ]; then
  die "a refused OUT was written to"
fi
echo changed >>"$first/README.md"
touch "$first/new-file"
refused "a changed tree" "README.md new-file" bash "$first/.ci/release.sh" "$work/out"
git -C "$first" checkout -q README.md
rm "$first/new-file"
# A PATH with every tool the release needs but gzip.
mkdir "$work/bin"
for tool in bash git tar sha256sum unshare setsid mount awk sed sort date mktemp dirname cut tr id ls cat grep mmdebstrap dpkg python3 ps; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
refused "a missing tool" "release: gzip is missing" env PATH="$work/bin" bash "$first/.ci/release.sh" "$work/out"
for case in "|names no architecture" " |names no architecture" "amd64 sparc64|no architecture sparc64" "arm64 amd64 arm64|names arm64 twice"; do
  refused "QUORVANE_RELEASE_ARCHS=\"${case%%|*}\"" "${case#*|}" env QUORVANE_RELEASE_ARCHS="${case%%|*}" bash "$first/.ci/release.sh" "$work/out"
done
refused "an unknown signing key" "gpg has no secret key no-such-key@invalid" \
  env GNUPGHOME="$work/empty-gnupg" QUORVANE_RELEASE_GPG_KEY=no-such-key@invalid bash "$first/.ci/release.sh" "$work/out"
printf 'apt amd64 3.0.4\n' >"$work/short.packages"
refused "a package list that is no list" "short.packages:1 is no line NAME ARCH VERSION SHA-256" \
  bash "$first/.ci/release.sh" --from-packages "$work/short.packages" "$work/out"
# Paths are the caller's, from where it runs the release.
(cd "$work" && refused "a package list named from where the caller is" "short.packages:1 is no line NAME ARCH VERSION SHA-256" \
  bash "$first/.ci/release.sh" --from-packages short.packages out) || exit 1
refused "a tarball that is none" "is no gzip tarball" bash "$first/.ci/release.sh" --tarball "$work/short.packages" "$work/out"
say "refusals hold"
