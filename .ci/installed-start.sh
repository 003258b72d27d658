#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Starts an installed launcher as a user would: first alone, where it must
# say in one line that it could not start the missing .quorvane (status
# 127), then with the project's sample application put beside it as
# .quorvane: runs `quorvane a "b c"` by name from
# the command path in an unrelated directory, compares the vector the
# application shows with the one the launcher must give it, and takes the
# application away again.
# Usage: sh .ci/installed-start.sh COMMAND_DIR APP_DIR
#   (COMMAND_DIR holds the quorvane link, APP_DIR the launcher; g++ with the
#   static C library is needed to build the sample)
set -eu
bin=$1 app_dir=$2
src=$(cd "$(dirname "$0")/.." && pwd)
die() {
  echo "installed-start: $*" >&2
  exit 1
}
[ -x "$app_dir/launcher" ] || die "no launcher in $app_dir"
[ ! -e "$app_dir/.quorvane" ] || die "$app_dir/.quorvane is there already"
real=$(cd "$app_dir" && pwd -P)
status=0
err=$(cd / && PATH="$bin:/usr/bin:/bin" quorvane a 2>&1 >/dev/null) || status=$?
{ [ "$status" = 127 ] && [ "$err" = "[launcher] could not start $real/.quorvane: No such file or directory" ]; } ||
  die "alone, quorvane a ended with status $status and said: $err"
g++ -std=c++20 -O2 -static -o "$app_dir/.quorvane" "$src/sample/quorvane.cpp" || die "cannot build the sample application"
trap 'rm -f "$app_dir/.quorvane"' EXIT
status=0
got=$(cd / && PATH="$bin:/usr/bin:/bin" quorvane a "b c") || status=$?
[ "$status" = 0 ] || die "quorvane a \"b c\" ended with status $status"
want=$(printf 'argv[0] = "%s"\nargv[1] = "--no-sandbox"\nargv[2] = "--class=quorvane"\nargv[3] = "a"\nargv[4] = "b c"' \
  "$real/.quorvane")
[ "$got" = "$want" ] || die "the application was given:
$got
instead of:
$want"
echo "installed-start: alone, quorvane said it could not start $real/.quorvane; quorvane a \"b c\" from $bin started $app_dir/.quorvane with the exact vector"
