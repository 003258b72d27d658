#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The one reader of the version, project()'s in CMakeLists.txt, for every
# script that needs it.
# Usage: sh tools/version.sh [DIR]   the version of the tree DIR (this one by default)
#        sh tools/version.sh -       of the CMakeLists.txt text on standard input
# Prints the version alone; fails, saying so, where project() gives none.
set -eu
case ${1:-} in
  -) file=- ;;
  "") file=$(dirname "$0")/../CMakeLists.txt ;;
  *) file=$1/CMakeLists.txt ;;
esac
version=$(sed -n 's/^project(quorvane-launcher VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$file")
[ -n "$version" ] || {
  echo "version: no project(quorvane-launcher VERSION ...) in ${1:-CMakeLists.txt}" >&2
  exit 1
}
echo "$version"
