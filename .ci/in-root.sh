#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Runs the README's own commands as a newcomer would, in a fresh system.
#
# Usage (as root, in a copy of the tree, normally through tools/root.sh):
#   sh .ci/in-root.sh [COMMAND [ARGS...]]
#
# Contract:
# - Takes from README.md each shell block marked by the line
#   `<!-- .ci/in-root.sh: NAME -->` just before its ```sh fence (as
#   tools/readme-block.sh reads it), saves it to a file and runs that with
#   `sh -e` in the tree (one command a line, as a user would paste them; the
#   first that fails ends the block), in this order: build, test (the default
#   compiler), then clang-build, clang-test (the README's commands for
#   Clang). A change to the README is what this runs; a missing block fails.
# - A block whose output holds a CMake warning or a compiler's warning fails
#   too: the user's preset does not make warnings errors, so this is where
#   CI sees them, with each release's compilers.
# - Then runs COMMAND ARGS, if given (for example a packaging step).
# - Every step runs, whatever the ones before gave; each ends with a line
#   "in-root: STEP passed|FAILED ...", and the last line sums them up.
# - Exit status: 0 when every step passed, 1 otherwise.
set -u
cd "$(dirname "$0")/.." || exit 1

failed=
passed=
output=$(mktemp)
trap 'rm -f "$output" "$output".*' EXIT
# Runs one step: NAME COMMAND [ARGS...]
step() {
  name=$1
  shift
  echo "in-root: === $name: $*"
  start=$(date +%s)
  {
    "$@" 2>&1
    echo $? >"$output.status"
  } | tee "$output"
  status=$(cat "$output.status")
  took=$(($(date +%s) - start))
  # CMake's "CMake Warning" and "CMake Deprecation Warning", and the
  # compiler's and linker's "FILE:LINE: warning: ...".
  warnings=
  [ "$name" = "${command_step:-}" ] || warnings=$(grep -E '^CMake (Deprecation )?Warning|: warning: ' "$output")
  if [ "$status" -eq 0 ] && [ -n "$warnings" ]; then
    echo "in-root: $name FAILED: its commands passed, with warnings (${took}s):"
    printf '%s\n' "$warnings"
    failed="$failed $name"
  elif [ "$status" -eq 0 ]; then
    echo "in-root: $name passed (${took}s)"
    passed="$passed $name"
  else
    echo "in-root: $name FAILED with status $status (${took}s)"
    failed="$failed $name"
  fi
}

for name in build test clang-build clang-test; do
  if commands=$(sh tools/readme-block.sh ".ci/in-root.sh: $name"); then
    # The block as a file of its own, as a user who saved it would run it.
    printf '%s\n' "$commands" >"$output.$name.sh"
    echo "in-root: README.md's $name block:"
    sed 's/^/    /' "$output.$name.sh"
    step "$name" sh -e "$output.$name.sh"
  else
    echo "in-root: $name FAILED: README.md has no shell block marked <!-- .ci/in-root.sh: $name -->"
    failed="$failed $name"
  fi
done
# The command is no README block: its tools' warnings are its own to judge.
command_step=${1:-}
[ $# -eq 0 ] || step "$1" "$@"

echo "in-root: passed:${passed:- none}; failed:${failed:- none}"
[ -z "$failed" ]
