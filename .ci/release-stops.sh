#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Proves that a stopped .ci/release.sh leaves nothing behind and says so:
# SIGINT to its process group, as Ctrl-C at a terminal sends it, then again
# and again during its clean-up, once while it makes its root and once while
# it builds in a root made for several runs.
#
# Usage (as root): bash .ci/release-stops.sh CLONE ROOT
#   CLONE  a clean clone of the commit to release, whose .ci/release.sh is
#          stopped
#   ROOT   a root made by `bash .ci/release.sh --root ROOT`, which is used
#          and kept
#
# Contract:
# - Each stopped release ends with status 130 after a line that says what it
#   removes, its own directory among them; its last line says it was stopped
#   and left nothing; none of it is left, no OUT, no mount, no build in ROOT.
# - Exit status: 0 when both stops hold, each said in a line
#   "release-check: ..."; 1 at the first that does not, with one line
#   "release-check: FAILED: ..." on stderr.
set -euo pipefail
# The paths given are the caller's, from where it runs this.
if [ $# -gt 0 ]; then
  mapfile -t paths < <(realpath -m -- "$@")
  set -- "${paths[@]}"
fi
cd "$(dirname "$0")/.."

# shellcheck source=release-check-common.sh
. .ci/release-check-common.sh
{ [ $# -eq 2 ] && [ -f "$1/.ci/release.sh" ] && [ -d "$2/root" ]; } ||
  die "usage: bash .ci/release-stops.sh CLONE ROOT (a clone holding .ci/release.sh, a root made by its --root)"
first=$1 root=$2
work=$(mktemp -d /var/tmp/quorvane-release-stops.XXXXXX)
start=$SECONDS

stop() {
  local what=$1 log=$2 wait_for=$3 after=$4 status=0 path state
  shift 4
  # SIGINT as a terminal's foreground job has it: not ignored, though this
  # check may have been started where it is (a background job of CI).
  env --default-signal=INT "$@" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1200); do
    ! grep -q -e "$wait_for" "$log" || break
    sleep 0.1
  done
  grep -q -e "$wait_for" "$log" || die "$what: the release never came to \"$wait_for\": $(tail -n 3 "$log")"
  sleep "$after"
  kill -s INT -- "-$pid"
  for _ in $(seq 50); do
    ! grep -q "stopped by SIGINT: removing" "$log" || break
    sleep 0.1
  done
  grep -q "stopped by SIGINT: removing" "$log" || die "$what: no line says what a stopped release removes: $(tail -n 3 "$log")"
  # Again and again while it cleans up, as an impatient user would.
  for _ in $(seq 600); do
    state=$(ps -o stat= -p "$pid") || break
    case $state in Z*) break ;; esac
    kill -s INT -- "-$pid" 2>/dev/null || true
    sleep 0.2
  done
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 130 ] || die "$what: a stopped release ended with status $status, not 130: $(tail -n 1 "$log")"
  [ "$(tail -n 1 "$log")" = "release: stopped by SIGINT: the run was stopped; nothing it made is left" ] || {
    cat "$log" >&2
    die "$what: the last line of a stopped release does not say it was stopped and left nothing"
  }
  ! grep -q "^release: quorvane-launcher-.* in " "$log" || die "$what: the release ended before it was stopped: the stop was not tried"
  [ ! -e "$work/out" ] || die "$what: a stopped release left its OUT: $(ls -A "$work/out")"
  # What it said it removes, and its own directory among them.
  grep -q "stopped by SIGINT: removing what this run made: .*/var/tmp/quorvane-release\." "$log" ||
    die "$what: a stopped release does not name its directory among what it removes: $(grep -m 1 "stopped by SIGINT: removing" "$log")"
  # shellcheck disable=SC2013 # the paths, blank-separated
  for path in $(sed -n 's/^release: stopped by SIGINT: removing what this run made: //p' "$log"); do
    [ ! -e "$path" ] || die "$what: a stopped release left $path"
  done
  ! grep -q " /var/tmp/quorvane-release\." /proc/self/mountinfo || die "$what: a stopped release left a mount: $(grep -m 1 " /var/tmp/quorvane-release\." /proc/self/mountinfo)"
}
# Far enough into the root that its removal takes a while.
stop "a stop while the root is made" "$work/stop-root.log" "making the trixie root" 12 bash "$first/.ci/release.sh" "$work/out"
say "a release stopped twice while it made its root removed it and said so ($((SECONDS - start))s)"

stop "a stop during the builds" "$work/stop-build.log" "building from the tarball" 1 \
  env QUORVANE_RELEASE_ROOT="$root" bash "$first/.ci/release.sh" "$work/out"
left=$(find "$root/root/var/tmp" -mindepth 1 -maxdepth 1 -name 'release.*' 2>/dev/null || true)
[ -z "$left" ] || die "a stopped release left its build in the root: $left"
say "a release stopped during its builds left nothing in the shared root ($((SECONDS - start))s)"
