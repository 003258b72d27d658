#!/bin/sh
# Renders the manual page with every groff warning on; any warning fails.
# Usage: manpage_test.sh PAGE
set -eu
skip() {
  case ${CI:-} in
    '' | false | 0) ;;
    *)
      echo "FAIL: cannot run, and CI runs every test: $*" >&2
      exit 1
      ;;
  esac
  echo "SKIP: $*"
  exit 77
}
command -v groff >/dev/null || skip "groff not found (Debian's groff-base)"
command -v col >/dev/null || skip "col not found (Debian's bsdextrautils)"
warnings=$(groff -man -Tutf8 -wall -z "$1" 2>&1)
[ -z "$warnings" ] || {
  echo "FAIL: groff warns:" >&2
  echo "$warnings" >&2
  exit 1
}
text=$(groff -man -Tutf8 -wall "$1" 2>/dev/null | col -b)
for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES 'EXIT STATUS' DIAGNOSTICS; do
  printf '%s\n' "$text" | grep -qx "$section" || {
    echo "FAIL: no section $section" >&2
    exit 1
  }
done
for line in '[launcher] readlink /proc/self/exe: error' '[launcher] calloc: error' \
  '[launcher] could not start D/.quorvane: error'; do
  printf '%s\n' "$text" | grep -qF "$line" || {
    echo "FAIL: the diagnostic '$line' is not described" >&2
    exit 1
  }
done
echo "manual page: ok"
