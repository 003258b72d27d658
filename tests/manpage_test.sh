#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Renders the manual page with every groff warning on; any warning fails.
# Its DIAGNOSTICS list exactly the failure lines that the launcher's texts
# (MESSAGES, src/messages.h) make: a text changed there fails here until
# the page says the same.
# Usage: manpage_test.sh PAGE MESSAGES
set -eu
. "${0%/*}/verdicts.sh"
# The output of the tools read here is the C locale's, whatever the caller's,
# and overstrike, which col -b cleans, not the escape sequences that groff
# 1.23 writes by default (col -b would leave 1mNAME0m).
export LC_ALL=C GROFF_NO_SGR=1
command -v groff >/dev/null || skip "groff not found (Debian's groff-base)"
command -v col >/dev/null || skip "col not found (Debian's bsdextrautils)"
warnings=$(groff -man -Tutf8 -wall -z "$1" 2>&1)
[ -z "$warnings" ] || fail "groff warns:
$warnings"
text=$(groff -man -Tutf8 -wall "$1" 2>/dev/null | col -b)
for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES 'EXIT STATUS' DIAGNOSTICS; do
  printf '%s\n' "$text" | grep -qx "$section" || fail "no section $section"
done
# Phrases may wrap, so they are looked for with the lines joined.
flat=$(printf '%s\n' "$text" | tr -s ' \t\n' '   ')
for phrase in 'Too many levels of symbolic links' 'Operation not permitted' 'Invalid argument' \
  '1,000 such rounds' '[launcher] calloc: error'; do
  printf '%s\n' "$flat" | grep -qF -- "$phrase" || fail "'$phrase' is not described"
done
# Paths and options never break across lines, however narrow the terminal.
wide=$(groff -man -Tutf8 -rLL=200n "$1" 2>/dev/null | col -b)
tokens=$(printf '%s\n' "$wide" | grep -oE '(^|[[:space:](])(/[^[:space:],;)]+|--?[A-Za-z][A-Za-z0-9=-]*)' |
  sed -E 's/^[[:space:](]//; s/[.:]$//' | sort -u)
[ -n "$tokens" ] || fail "found no paths or options to check"
for width in 30 40 50 60 70 80; do
  narrow=$(groff -man -Tutf8 -rLL=${width}n "$1" 2>/dev/null | col -b)
  for token in $tokens; do
    printf '%s\n' "$narrow" | grep -qF -- "$token" || fail "'$token' breaks across lines at $width columns"
  done
done
# The failure lines: each .TP entry of DIAGNOSTICS, as the page's source
# spells it, with its escapes taken out, against those the texts make.
[ -f "${2:-}" ] || fail "no header of the launcher's texts at ${2:-(not given)}"
text() {
  got=$(sed -n "s/.*constexpr char $1\[\] = \"\(.*\)\";.*/\1/p" "$2")
  [ -n "$got" ] || fail "$2 has no $1"
  printf '%s' "$got"
}
prefix=$(text kPrefix "$2")
want=$(printf '%s\n' "$prefix$(text kReadlink "$2"): error" "$prefix$(text kOpen "$2")/dev/null: error" \
  "$prefix$(text kCouldNotStart "$2")D/.quorvane: error" | sort)
entries=$(sed -n '/^\.SH DIAGNOSTICS/,/^\.SH /p' "$1" | sed -n '/^\.TP/{n;p;}' |
  sed -e 's/^\.[A-Z]* //' -e 's/^"//' -e 's/"$//' -e 's/\\%//g' -e 's/\\f[BIPR]//g' | sort)
[ "$entries" = "$want" ] || fail "DIAGNOSTICS lists the lines:
$entries
but the launcher's texts make:
$want"
echo "manual page: ok"
