#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Publishes a release whose files are whole in PART: writes and checks their
# SHA256SUMS, signs it and the provenance where a key is given, sets the
# same modes and times whoever runs it, and moves them into OUT.
# .ci/release.sh runs it last.
#
# Usage: bash .ci/release-publish.sh PART OUT NAME EPOCH ARCH...
#   PART   a directory in OUT's file system holding NAME.tar.gz, NAME-ARCH
#          and NAME-ARCH.debug for each ARCH, NAME.packages, NAME.spdx.json
#          and NAME.provenance.json; it is removed once they are moved
#   EPOCH  the time every file gets (the commit's)
# Environment: QUORVANE_RELEASE_GPG_KEY, the gpg key to sign with; without
# it, nothing is signed, and a line says so.
#
# Contract:
# - Modes 644, 755 for the launchers (NAME-ARCH); a file takes its name in
#   OUT only when whole, the checksums and the signatures last.
# - Prints the names of the files published, in one line.
# - Fails with status 1 and one last line "release: ..." on stderr: the
#   checksums do not check, or a signature cannot be made or does not
#   verify.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
# shellcheck source=release-common.sh
. .ci/release-common.sh
[ $# -ge 5 ] || fail "usage: bash .ci/release-publish.sh PART OUT NAME EPOCH ARCH..."
part=$(from_caller "$1") out=$(from_caller "$2") name=$3 epoch=$4 key=${QUORVANE_RELEASE_GPG_KEY-}
shift 4

files=("$name.tar.gz")
for arch in "$@"; do files+=("$name-$arch" "$name-$arch.debug"); done
files+=("$name.packages" "$name.spdx.json" "$name.provenance.json")
(cd "$part" && sha256sum -- "${files[@]}") >"$part/SHA256SUMS.part"
mv "$part/SHA256SUMS.part" "$part/SHA256SUMS"
(cd "$part" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check"
signed=()
if [ -n "$key" ]; then
  for file in SHA256SUMS "$name.provenance.json"; do
    gpg --batch --yes --local-user "$key" --armor --detach-sign --output "$part/$file.asc" "$part/$file" ||
      fail "gpg could not sign $file with $key"
    gpg --batch --verify "$part/$file.asc" "$part/$file" 2>/dev/null || fail "the signature of $file does not verify"
    signed+=("$file.asc")
  done
else
  say "no signature: QUORVANE_RELEASE_GPG_KEY names no key"
fi

(cd "$part" && chmod 644 -- * && for arch in "$@"; do chmod 755 "$name-$arch"; done &&
  touch -d "@$epoch" -- *)
for file in "${files[@]}" SHA256SUMS "${signed[@]}"; do mv "$part/$file" "$out/"; done
rmdir "$part"
echo "${files[*]} SHA256SUMS${signed[*]:+ ${signed[*]}}"
