#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Prints a shell block of README.md that a script runs as a user would: the
# one whose ```sh fence follows the line `<!-- MARK -->` (blank lines may
# stand between them).
#
# Usage: sh tools/readme-block.sh MARK [README]
#   MARK    such as ".ci/in-root.sh: build": the script that runs the block,
#           and the block's name
#   README  the file to read, README.md of this tree by default
# Exit status: 0 with the block's lines; 1, printing nothing, where no block
# is so marked or it is empty.
set -eu
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: sh tools/readme-block.sh MARK [README]" >&2
  exit 2
fi
readme=${2:-$(dirname "$0")/../README.md}
awk -v marker="<!-- $1 -->" '
  $0 == marker { state = 1; next }
  state == 1 && /^```sh[ \t]*$/ { state = 2; next }
  state == 1 && !/^[ \t]*$/ { state = 0 }
  state == 2 && /^```/ { exit }
  state == 2 { print; found = 1 }
  END { exit !found }
' "$readme"
