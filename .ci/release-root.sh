#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Makes the root a release is built in: a fresh Debian root of SUITE, as
# tools/root.sh --make makes it with SUITE's updates and security sources,
# with cmake, ninja-build, qemu-user and each architecture's compiler, or
# with exactly the versions of a release's package list. .ci/release.sh
# runs it, for a release or for `--root DIR`.
#
# Usage (as root): bash .ci/release-root.sh DIR LOG SUITE COMPILERS [LIST]
#   DIR        the root's directory, new: DIR/root is the root
#   LOG        the file the tools' output is added to
#   SUITE      the Debian release, such as trixie
#   COMPILERS  lines "ARCH PACKAGE": the compiler package of each architecture
#   LIST       a release's NAME.packages: the root gets exactly its versions,
#              checked once installed, and keeps a copy as DIR/packages
#
# Contract:
# - The package lists are kept: the build asks apt which versions are
#   current.
# - Fails with status 1 and, last on stderr, one line "release: ..." saying
#   why (a compiler the root cannot have, a recorded version the mirror
#   lacks, each named), after the end of the tools' output; DIR is removed.
# - Stopped (SIGINT, SIGTERM), it stops its step and removes DIR: 130/143.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
# shellcheck source=release-common.sh
. .ci/release-common.sh

[ $# -eq 4 ] || [ $# -eq 5 ] || {
  say "usage: bash .ci/release-root.sh DIR LOG SUITE COMPILERS [LIST]"
  exit 2
}
dir=$(from_caller "$1") log=$(from_caller "$2") suite=$3 compilers=$4 pin=$(from_caller "${5-}")
suites="$suite $suite-updates $suite-security"
made=
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  local status=$?
  trap '' INT TERM
  stop_step
  if [ "$status" -ne 0 ] && [ -n "$made" ]; then
    [ ! -d "$dir/root" ] || bash tools/root.sh --remove "$dir" >/dev/null || true
    rm -rf "$dir"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

{ [ ! -e "$dir" ] && [ ! -L "$dir" ]; } || fail "$dir must not exist"
made=1
in_background TERM bash tools/root.sh --make "$dir" "$suite" --updates >>"$log" 2>&1 || {
  cat "$log" >&2
  fail "the $suite root could not be made: $(tail -n 1 "$log")"
}
in_background KILL bash tools/root.sh --enter "$dir" apt-get -q update >>"$log" 2>&1 || {
  tail -n 30 "$log" >&2
  fail "no release: apt-get update failed in the $suite root: $(grep -m 1 -E '^(E|W): ' "$log" || tail -n 1 "$log")"
}
if [ -n "$pin" ]; then
  why=$(records available "$dir/root" "$pin" 2>&1) || fail "no release: ${why#release: }"
  mapfile -t install < <(records check-list "$pin")
else
  mapfile -t install < <(printf 'cmake\nninja-build\nqemu-user\n'; printf '%s\n' "$compilers" | cut -d ' ' -f 2 | sort -u)
fi
# The install runs in the root, from a file of its own put there.
cp .ci/release-install.sh "$dir/root/release-install"
in_background KILL bash tools/root.sh --enter "$dir" sh /release-install "$compilers" "${install[@]}" >>"$log" 2>&1 || {
  tail -n 30 "$log" >&2
  why=$(sed -n 's/^failed: //p' "$log" | head -n 1)
  [ -n "$why" ] || why=$(grep -m 1 -E '^E: ' "$log" || true)
  fail "no release: ${why:-the packages of the $suite root could not be installed}"
}
rm -f "$dir/root/release-install"
if [ -n "$pin" ]; then
  # shellcheck disable=SC2086 # one word per suite
  records packages "$dir/root" $suites >"$dir/packages.now" || fail "no release: the root's package list cannot be read"
  why=$(records same-list "$pin" "$dir/packages.now" 2>&1) || fail "no release: ${why#release: }"
  rm "$dir/packages.now"
  cp "$pin" "$dir/packages"
fi
