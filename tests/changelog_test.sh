#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The changelog has an entry for this version, the one project() gives, as
# its newest release, and lists its releases newest first, each under a
# heading "## [VERSION] - YYYY-MM-DD"; the manual page PAGE, where given,
# carries that entry's date.
# Usage: changelog_test.sh CHANGELOG VERSION [PAGE]
set -eu
. "${0%/*}/verdicts.sh"
export LC_ALL=C
changelog=$1 version=$2 page=${3:-}
[ -f "$changelog" ] || fail "no $changelog"
# Every release heading, and an [Unreleased] one at most, above them.
headings=$(grep '^## ' "$changelog") || fail "$changelog has no version headings"
releases=$(printf '%s\n' "$headings" | grep -v '^## \[Unreleased\]$') || fail "$changelog has no release"
bad=$(printf '%s\n' "$releases" | grep -vE '^## \[[0-9]+\.[0-9]+\.[0-9]+[0-9A-Za-z.+~-]*\] - [0-9]{4}-[0-9]{2}-[0-9]{2}$') &&
  fail "$changelog: not a release heading \"## [VERSION] - YYYY-MM-DD\": $bad"
if printf '%s\n' "$headings" | sed 1d | grep -q '^## \[Unreleased\]$'; then
  fail "$changelog: [Unreleased] is not the first heading"
fi
newest=$(printf '%s\n' "$releases" | head -n 1)
case $newest in
  "## [$version] - "*) ;;
  *)
    if printf '%s\n' "$releases" | grep -qF "## [$version] - "; then
      fail "$changelog: the entry for $version is not the newest release: $newest"
    fi
    fail "$changelog has no entry for version $version, which project() in CMakeLists.txt gives: add \"## [$version] - YYYY-MM-DD\" above $newest"
    ;;
esac
# The entry lists its changes, "- " items under its heading.
sed -n "/^## \[$version\] - /,/^## /p" "$changelog" | grep -q '^- .' ||
  fail "$changelog: the entry for $version lists no changes (\"- \" items)"
# Newest first: versions in falling order, dates never rising, none twice.
versions=$(printf '%s\n' "$releases" | sed 's/^## \[\([^]]*\)\].*/\1/')
[ "$versions" = "$(printf '%s\n' "$versions" | sort -ruV)" ] || fail "$changelog: versions not newest first, or one twice:
$versions"
dates=$(printf '%s\n' "$releases" | sed 's/.* - //')
[ "$dates" = "$(printf '%s\n' "$dates" | sort -r)" ] || fail "$changelog: dates not newest first:
$dates"
if [ -n "$page" ]; then
  date=${newest##* - }
  th=$(grep '^\.TH ' "$page") || fail "$page has no .TH line"
  case $th in
    ".TH QUORVANE 1 $date "*) ;;
    *) fail "$page is not dated $date, the date of $version in $changelog: $th" ;;
  esac
fi
echo "changelog: ok, $version is the newest of $(printf '%s\n' "$versions" | wc -l) releases"
