# shellcheck shell=bash
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# What the release check and its parts share; each sources it first, then
# sets `work`, its own directory.
# - say/die: the lines they print ("release-check: ...", a failure as
#   "release-check: FAILED: ..." on stderr, status 1).
# - job COMMAND...: runs COMMAND as a job of its own (its own process group,
#   as a command started at a terminal is) and returns its status; a stop
#   of the script stops it (SIGTERM to its group) before the clean-up.
# - On exit, also when stopped (130 on SIGINT, 143 on SIGTERM): the job
#   running is stopped, the script's own `clean`, if it has one, runs, and
#   `work` is removed.

say() { echo "release-check: $*"; }
die() {
  say "FAILED: $*" >&2
  exit 1
}

pid=
job() {
  local status=0
  "$@" &
  pid=$!
  wait "$pid" || status=$?
  pid=
  return "$status"
}

# shellcheck disable=SC2317 # run by the trap
finish() {
  local status=$?
  trap '' INT TERM
  [ -z "$pid" ] || kill -s TERM -- "-$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  ! declare -F clean >/dev/null || clean
  [ -z "${work:-}" ] || rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
set -m
