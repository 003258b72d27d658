#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Fails on a C++ file that clang-format would change (.clang-format) and on a
# shell script that shellcheck finds anything in at its default level, notes
# included (.shellcheckrc): one line for each such file, with the command that
# fixes it or shows the findings; and where `reuse lint` finds a file without
# its copyright and licence lines (REUSE: LICENSES/, SPDX lines, FILE.license).
# clang-format writes differently from one version to the next, so this runs
# on the build host only, with its tools.
# Usage: sh .ci/style.sh   (from anywhere; the tree is the one this file is in)
set -eu
cd "$(dirname "$0")/.."

for tool in clang-format shellcheck reuse; do
  command -v "$tool" >/dev/null || {
    echo "style: $tool not found (install Debian's $tool: sh .ci/packages.sh style)" >&2
    exit 1
  }
done

# The tree's files: in a checkout those git knows or would add (so that a new
# file is checked before its commit), elsewhere every file outside the build
# trees, which each hold a CMakeCache.txt.
files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard
  else
    find . -type d \( -name .git -o -exec test -e '{}/CMakeCache.txt' \; \) -prune -o -type f -print |
      sed 's|^\./||'
  fi
}

status=0 cpp=0 shell=0
list=$(files)
# One name a line; no name in this tree holds a line break.
while IFS= read -r file; do
  [ -f "$file" ] || continue # deleted, not yet committed
  case $file in
    *.cpp | *.cc | *.h | *.hpp) kind=cpp ;;
    *.sh) kind=shell ;;
    *)
      case $(head -n 1 "$file") in
        '#!'*[/\ ]sh | '#!'*[/\ ]sh\ * | '#!'*bash | '#!'*bash\ * | '#!'*dash*) kind=shell ;;
        *) continue ;;
      esac
      ;;
  esac
  if [ "$kind" = cpp ]; then
    cpp=$((cpp + 1))
    # A file clang-format cannot read gives no output, so it is named too.
    if ! clang-format --style=file "$file" 2>/dev/null | cmp -s - "$file"; then
      echo "$file: not as clang-format writes it; fix it with: clang-format -i $file"
      status=1
    fi
  else
    shell=$((shell + 1))
    if ! shellcheck "$file" >/dev/null 2>&1; then
      echo "$file: shellcheck finds something; see what with: shellcheck $file"
      status=1
    fi
  fi
done <<EOF_LIST
$list
EOF_LIST

if [ "$cpp" -eq 0 ] || [ "$shell" -eq 0 ]; then
  echo "style: found $cpp C++ files and $shell shell scripts, expected both" >&2
  exit 1
fi
# reuse takes the files git does not ignore; outside a checkout it would take
# the build trees too, so it looks at a copy without them.
lint_dir=.
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  lint_dir=$(mktemp -d)
  trap 'rm -rf "$lint_dir"' EXIT
  bash tools/copy-tree.sh . "$lint_dir"
fi
if ! reuse --root "$lint_dir" lint --quiet; then
  echo "REUSE: a file lacks its copyright or licence lines, or LICENSES/ its text; see which with: reuse lint"
  status=1
fi

[ "$status" -eq 0 ] && echo "style: $cpp C++ files and $shell shell scripts as their tools write them, every file with its licence (reuse lint)"
exit "$status"
