#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Mutation check, run by hand before a release: makes each mistake listed in
# tests/mutants.txt, one at a time, in a copy of this tree, builds it, runs
# first the test the list names for it, and the rest of the suite only where
# that one passed; it says for each mistake which tests failed, and reports
# every mistake that its own test missed, whether another test noticed it or
# none did.
#
# Usage: tests/mutate.sh [-j N] [-k] [--check [BUILD_DIR]] [NAME-PATTERN]
#   -j N     N copies of the tree, each building and testing one mistake at a time
#   -k       keep the work directory (it is named at the end)
#   --check  only check that every mistake's text still applies, and, given
#            the build directory of a configured tree, that the test each
#            names is among its tests; builds nothing
#   NAME-PATTERN  only the mistakes whose name contains it
#
# Runs as root, so that no test skips for lack of rights, and in CI mode
# (QUORVANE_CI=1), so that any test that cannot run fails. The copies go to a
# directory under TMPDIR (or /tmp). Exit status 0 only when every mistake
# applied and was noticed by its own test, or is listed as equivalent and
# passed the whole suite; 1 otherwise; 2 for bad usage.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
list=$here/tests/mutants.txt
jobs=1
keep=0
check=0
tests_in=
pattern=
while [ $# -gt 0 ]; do
  case $1 in
    -j) jobs=${2:?-j needs a number}; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    -k) keep=1; shift ;;
    --check)
      check=1
      shift
      if [ $# -gt 0 ] && [ -d "$1" ]; then
        tests_in=$1
        shift
      fi
      ;;
    -h | --help) sed -n '4,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "mutate: unknown option $1" >&2; exit 2 ;;
    *) pattern=$1; shift ;;
  esac
done
case $jobs in '' | *[!0-9]* | 0) echo "mutate: -j takes a positive number" >&2; exit 2 ;; esac

# --- The list --------------------------------------------------------------------
# Parsed into parallel arrays; a block ends at a blank line or at the end.
names=() files=() afters=() froms=() tos=() tests=() equivs=()
flush() {
  if [ -n "${m_name:-}" ]; then
    if [ -z "${m_file:-}" ] || [ -z "${m_from+set}" ] || [ -z "${m_to+set}" ] || [ -z "${m_test:-}" ]; then
      echo "mutate: $list: the mistake \"$m_name\" needs file, from, to and test" >&2
      exit 2
    fi
    if [ -z "$pattern" ] || [[ $m_name == *"$pattern"* ]]; then
      names+=("$m_name") files+=("$m_file") afters+=("${m_after:-}") froms+=("$m_from")
      tos+=("$m_to") tests+=("$m_test") equivs+=("${m_equiv:-}")
    fi
  fi
  unset m_name m_file m_after m_from m_to m_test m_equiv
}
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    '#'*) continue ;;
    '') flush; continue ;;
  esac
  key=${line%%:*}
  value=${line#*:}
  value=${value# }
  case $key in
    name) m_name=$value ;;
    file) m_file=$value ;;
    after) m_after=$value ;;
    from) m_from=$value ;;
    to) m_to=$value ;;
    test) m_test=$value ;;
    equivalent) m_equiv=$value ;;
    *) echo "mutate: $list: unknown key in: $line" >&2; exit 2 ;;
  esac
done <"$list"
flush
count=${#names[@]}
if [ "$count" -eq 0 ]; then
  echo "mutate: no mistake in $list${pattern:+ matches \"$pattern\"}" >&2
  exit 2
fi

# apply TREE INDEX: makes mistake INDEX in TREE; says why not, status not 0,
# where its text is missing or, without `after`, not unique.
apply() {
  perl "$here/tests/mutate_apply.pl" "$1/${files[$2]}" "${files[$2]}" "${afters[$2]}" "${froms[$2]}" "${tos[$2]}"
}

# The tree as it stands, uncommitted changes included.
copy_tree() {
  bash "$here/tools/copy-tree.sh" "$here" "$1"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-mutate.XXXXXX")
cleanup() {
  if [ "$keep" -eq 1 ]; then
    echo "mutate: the work directory is kept: $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

# The tests of the build in DIR, one name a line, as ctest -R matches them.
# Listed from a directory of its own that includes DIR: ctest -N writes its
# log where it runs, which in DIR would replace the log of the last run, and
# in a test that ctest runs, the log of that very run.
test_names() {
  local list
  list=$(mktemp -d "$work/names.XXXXXX")
  printf 'subdirs([==[%s]==])\n' "$(cd "$1" && pwd)" >"$list/CTestTestfile.cmake"
  ctest --test-dir "$list" -N | sed -n 's/^ *Test *#[0-9]*: //p'
}

# named TEST_LIST INDEX: whether the test mistake INDEX names is in the list;
# says why not, status 1.
named() {
  if ! grep -Eq -- "${tests[$2]}" <<<"$1"; then
    echo "its test \"${tests[$2]}\" matches no test of the suite"
    return 1
  fi
}

if [ "$check" -eq 1 ]; then
  known=
  if [ -n "$tests_in" ]; then
    known=$(test_names "$tests_in")
    [ -n "$known" ] || { echo "mutate: no tests in $tests_in" >&2; exit 2; }
  fi
  # Only the files the mistakes are made in, straight from the tree.
  bad=0
  for ((i = 0; i < count; i++)); do
    if [ -n "$known" ] && ! why=$(named "$known" "$i"); then
      echo "NAMES NO TEST: ${names[$i]}: $why"
      bad=$((bad + 1))
      continue
    fi
    if [ ! -f "$here/${files[$i]}" ]; then
      echo "DOES NOT APPLY: ${names[$i]}: there is no ${files[$i]}"
      bad=$((bad + 1))
      continue
    fi
    mkdir -p "$(dirname "$work/pristine/${files[$i]}")" "$(dirname "$work/check/${files[$i]}")"
    cp "$here/${files[$i]}" "$work/pristine/${files[$i]}"
    cp "$here/${files[$i]}" "$work/check/${files[$i]}"
    if ! why=$(apply "$work/check" "$i" 2>&1); then
      echo "DOES NOT APPLY: ${names[$i]}: $why"
      bad=$((bad + 1))
    elif cmp -s "$work/pristine/${files[$i]}" "$work/check/${files[$i]}"; then
      echo "CHANGES NOTHING: ${names[$i]}"
      bad=$((bad + 1))
    fi
  done
  echo "mutate: $count mistakes, $((count - bad)) apply${known:+ and name a test of the suite}, $bad do not"
  [ "$bad" -eq 0 ] && exit 0
  exit 1
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "mutate: needs root: without it the identity tests skip and their mistakes go unseen" >&2
  exit 2
fi
export QUORVANE_CI=1
start=$(date +%s)
copy_tree "$work/pristine"

# One copy of the tree and its build per job; the mistake's file is put
# back from the pristine copy before the next one.
prepare() {
  local dir=$work/job$1
  copy_tree "$dir/src"
  if ! { cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_WERROR=OFF &&
    cmake --build "$dir/build"; } >"$dir/prepare.log" 2>&1; then
    echo "mutate: the unchanged tree does not build, see $dir/prepare.log" >&2
    return 1
  fi
}

# suite DIR LOG [ONLY [BUT]]: the tests of the build in DIR whose names match
# the regular expression ONLY (all where empty) and not BUT; prints the
# failed tests, one a line.
suite() {
  local dir=$1 log=$2 only=${3:-} but=${4:-} status=0
  # mutants_apply fails for every mistake made, by design: it is no judge.
  ctest --test-dir "$dir" --timeout 120 --output-on-failure --no-tests=error ${only:+-R "$only"} \
    -E "^mutants_apply\$${but:+|$but}" >"$log" 2>&1 || status=$?
  awk '/^The following tests FAILED:/ { on = 1; next }
    on && /^[[:space:]]*[0-9]+ - / { sub(/^[[:space:]]*[0-9]+ - /, ""); sub(/ \([^()]*\)$/, ""); sub(/  # GetParam.*/, ""); print }' "$log"
  # With no failed test listed, the log says what went wrong.
  [ "$status" -eq 0 ] || grep -q '^The following tests FAILED:' "$log" || echo "(see $log)"
  return $status
}

# The failed tests, briefly: the first few tell which behaviour noticed it.
brief() {
  local n
  n=$(printf '%s\n' "$1" | grep -c . || true)
  printf '%s failed: %s' "$n" "$(printf '%s\n' "$1" | head -n 4 | paste -sd ' ')"
  [ "$n" -le 4 ] || printf ' ...'
}

run_job() {
  local job=$1 dir=$work/job$1 i verdict failed
  for ((i = job; i < count; i += jobs)); do
    # A fresh time stamp on every copy, so that the build never keeps an
    # object made from the previous mistake.
    cp "$work/pristine/${files[$i]}" "$dir/src/${files[$i]}"
    if ! why=$(apply "$dir/src" "$i" 2>&1); then
      verdict="NOT APPLIED|$why"
    elif ! cmake --build "$dir/build" >"$dir/build-$i.log" 2>&1; then
      verdict="DOES NOT BUILD|see $dir/build-$i.log"
    elif ! failed=$(suite "$dir/build" "$dir/named-$i.log" "${tests[$i]}"); then
      # Its own test noticed it: the rest of the suite need not run.
      if [ -n "${equivs[$i]}" ]; then
        verdict="KILLED BUT LISTED AS EQUIVALENT|by its own test: $(brief "$failed")"
      else
        verdict="KILLED|by its own test: $(brief "$failed")"
      fi
    elif ! failed=$(suite "$dir/build" "$dir/rest-$i.log" "" "${tests[$i]}"); then
      if [ -n "${equivs[$i]}" ]; then
        verdict="KILLED BUT LISTED AS EQUIVALENT|by another test: $(brief "$failed")"
      else
        verdict="KILLED BY ANOTHER TEST|its own, ${tests[$i]}, passed; $(brief "$failed")"
      fi
    elif [ -n "${equivs[$i]}" ]; then
      verdict="EQUIVALENT|${equivs[$i]}"
    else
      verdict="MISSED|no test failed, its own (${tests[$i]}) neither"
    fi
    printf '%s\n' "$verdict" >"$work/result-$i"
    printf '%s: %s\n' "${verdict%%|*}" "${names[$i]}"
    cp "$work/pristine/${files[$i]}" "$dir/src/${files[$i]}"
  done
}

((jobs > count)) && jobs=$count
echo "mutate: $count mistakes, $jobs job(s), in $work"
for ((j = 0; j < jobs; j++)); do
  prepare "$j" &
done
fail=0
for ((j = 0; j < jobs; j++)); do
  wait -n || fail=1
done
[ "$fail" -eq 0 ] || exit 1
# The suite must pass before any mistake is made, or no verdict means anything.
if ! failed=$(suite "$work/job0/build" "$work/baseline.log"); then
  echo "mutate: the suite fails on the unchanged tree (see $work/baseline.log):" "$failed" >&2
  keep=1
  exit 1
fi
echo "mutate: the suite passes on the unchanged tree"
# Each mistake's own test must be one of the suite's.
known=$(test_names "$work/job0/build")
unnamed=0
for ((i = 0; i < count; i++)); do
  if ! why=$(named "$known" "$i"); then
    echo "mutate: ${names[$i]}: $why" >&2
    unnamed=$((unnamed + 1))
  fi
done
if [ "$unnamed" -ne 0 ]; then
  echo "mutate: $unnamed mistakes name no test of the suite (tests/mutants.txt, key test)" >&2
  exit 1
fi
for ((j = 0; j < jobs; j++)); do
  run_job "$j" &
done
wait

killed=0 equivalent=0 missed=0 elsewhere=0 other=0
echo
echo "=== Results"
for ((i = 0; i < count; i++)); do
  verdict=$(cat "$work/result-$i" 2>/dev/null || echo "NO RESULT|")
  kind=${verdict%%|*}
  case $kind in
    KILLED) killed=$((killed + 1)) ;;
    EQUIVALENT) equivalent=$((equivalent + 1)) ;;
    MISSED) missed=$((missed + 1)) ;;
    'KILLED BY ANOTHER TEST') elsewhere=$((elsewhere + 1)) ;;
    *) other=$((other + 1)) ;;
  esac
  printf '%-31s %s\n    %s\n' "$kind" "${names[$i]}" "${verdict#*|}"
done
echo
echo "mutate: $count mistakes: $killed killed by their own test, $elsewhere only by another test" \
  "(name that one in tests/mutants.txt), $equivalent equivalent, $missed missed, $other not judged" \
  "(not applied, not built, or listed as equivalent but killed); $(($(date +%s) - start)) s"
[ "$missed" -eq 0 ] && [ "$elsewhere" -eq 0 ] && [ "$other" -eq 0 ]
