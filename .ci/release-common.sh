# shellcheck shell=bash
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# What the release's scripts share; each sources it, in the tree's top,
# having kept where it was started in `caller`.
# - say: a line "release: ..." on stderr; fail: that line, then status 1.
# - records SUB ARGS...: .ci/release-records.py, what the release reads and
#   writes as data.
# - from_caller PATH: PATH as the caller meant it, from where it ran the
#   script (which then went to the tree's top).
# - in_background SIGNAL COMMAND...: runs a long step in a session of its
#   own, so that a stop at the terminal reaches the script alone, which
#   stops the step with SIGNAL; returns the step's status.
# - stop_step: for the clean-up: stops the step running, if any, waits up
#   to a minute for its own clean-up, then kills what is left of it.

say() { echo "release: $*" >&2; }
fail() {
  say "$*"
  exit 1
}

records() { python3 .ci/release-records.py "$@"; }

# shellcheck disable=SC2154 # caller: set by the sourcing script
from_caller() { case $1 in /* | '') printf '%s' "$1" ;; *) printf '%s/%s' "$caller" "$1" ;; esac }

child='' child_signal=''
in_background() {
  local status=0
  child_signal=$1
  shift
  setsid "$@" &
  child=$!
  wait "$child" || status=$?
  child=
  return "$status"
}

stop_step() {
  local state
  [ -n "$child" ] || return 0
  kill -s "$child_signal" -- "-$child" 2>/dev/null || true
  for _ in $(seq 600); do
    state=$(ps -o stat= -p "$child" 2>/dev/null) || break
    case $state in Z*) break ;; esac
    sleep 0.1
  done
  kill -s KILL -- "-$child" 2>/dev/null || true
  wait "$child" 2>/dev/null || true
  child=
}
