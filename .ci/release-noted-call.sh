#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Stands in for the tool it is called as (a link of that name, in a directory
# put first in PATH): notes the call, a line "TOOL ARGS..." in the file
# $QUORVANE_CALLS, then runs the tool the rest of PATH finds.
# .ci/release-refusals.sh sees with it whether a refused release made anything.
set -eu
tool=${0##*/}
echo "$tool $*" >>"$QUORVANE_CALLS"
PATH=${PATH#"${0%/*}:"}
export PATH
exec "$tool" "$@"
