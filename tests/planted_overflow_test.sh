#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The stack protector at work: PROGRAM, built as the launcher is, overflows a
# buffer on its stack onto the guard's copy, and must die of SIGABRT (134 in
# a shell, under an emulator too); 0 means the guard it reads was never set.
# Usage: planted_overflow_test.sh PROGRAM
set -eu
. "${0%/*}/verdicts.sh"
status=0
"$1" || status=$?
[ "$status" -eq 134 ] || fail "status $status, not death by SIGABRT (134)"
echo "planted overflow: SIGABRT"
