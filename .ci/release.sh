#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Makes a release of the commit checked out, or remakes one from its
# published tarball: the source tarball, a launcher and its debugging
# information for each Debian release architecture, the build root's
# package list, a bill of materials, a provenance statement, their
# checksums, and signatures where a key is given.
#
# Usage (as root, on an amd64 Debian host):
#   bash .ci/release.sh OUT          in a clean checkout: the release of HEAD;
#                                 in the unpacked tarball with the tarball
#                                 beside it (../NAME.tar.gz): its rebuild
#   bash .ci/release.sh --tarball FILE OUT
#                                 the rebuild of the release FILE is the
#                                 tarball of, in the tree FILE holds
#   bash .ci/release.sh --root DIR   makes the root it builds in, with its
#                                 packages, in DIR (new), for several runs
#   --from-packages FILE          (before OUT, or after --root DIR) makes
#                                 the root with exactly the versions of a
#                                 release's NAME.packages
#
# Environment:
#   QUORVANE_RELEASE_GPG_KEY  a gpg key id: SHA256SUMS and the provenance
#                             are signed with it (.asc); without it, none
#   QUORVANE_RELEASE_ROOT     a DIR made by --root: built there, instead of
#                             in a root made (and removed) for this run
#   QUORVANE_RELEASE_ARCHS    only these architectures (blank-separated), to
#                             try a change quickly: what it writes then is no
#                             complete release, and says so
#
# Contract:
# - Refuses, before it makes anything, with one line: a working tree that
#   differs from HEAD (naming the files), or from the tarball it remakes;
#   an OUT that is not empty; a missing tool; a QUORVANE_RELEASE_ARCHS that
#   names no architecture, one that is not released, or one twice; a
#   signing key gpg cannot sign with; a package list that is no list.
# - The tarball is `git archive` of HEAD, quorvane-launcher-VERSION/ on top,
#   owner 0, modes 644/755, the commit's time, gzip without name or time;
#   VERSION is project()'s. A rebuild takes the tarball as it is, its commit
#   from its header (git get-tar-commit-id) and its time from its members.
#   Everything else is built from that tarball, unpacked into a fresh
#   directory of one fresh Debian 13 root (as tools/root.sh makes them, its
#   sources trixie, trixie-updates and trixie-security), by the tarball's
#   own .ci/release-build.sh, with the release presets: the native g++ for
#   amd64 and Debian's cross compiler for each of the eight others.
# - Where the root cannot have a compiler, fails before it writes any
#   release file, with one line naming the architectures; nothing is left
#   out of a release. Where a recorded package cannot be got, fails with one
#   line naming each.
# - What .ci/release-build.sh checks of each launcher fails the release, naming
#   the architecture.
# - The same commit gives the same bytes, wherever and whenever it is run,
#   from a checkout or from the tarball, while the root's packages are the
#   same versions.
# - Files are written under temporary names in OUT and renamed when whole:
#   a stopped release leaves no part-written file under a release name.
# - Stopped (SIGINT, SIGTERM), however often, it says at once what it
#   removes, removes everything it made, and its last line says it was
#   stopped. Exit status: 0 made; 1 failed; 130/143 stopped.
# - Its jobs are scripts of their own, each with its contract: what the
#   release is made of (.ci/release-source.sh), the root
#   (.ci/release-root.sh, with .ci/release-install.sh in it), the builds
#   (.ci/release-build.sh), the architectures, package list, bill of
#   materials and provenance (.ci/release-records.py), the checksums,
#   signatures and files put in place (.ci/release-publish.sh). This one
#   checks what it is asked, runs them, and cleans up.
set -euo pipefail
# Paths given are the caller's, from where it runs this.
caller=$PWD
cd "$(dirname "$0")/.."

# shellcheck source=release-common.sh
. .ci/release-common.sh
# Before anything is made a failure is its line alone; afterwards the
# clean-up says what it removes and the failure is the last line.
failure=
armed=
die() {
  if [ -n "$armed" ]; then
    failure=$*
  else
    say "$*"
  fi
  exit 1
}

suite=trixie
suites="$suite $suite-updates $suite-security"
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || die "$tool is missing (needed for the release)"
  done
}
usage() { die "usage: bash .ci/release.sh [--tarball FILE] [--from-packages FILE] OUT | --root DIR [--from-packages FILE]"; }

mode=release out='' given='' pin='' root_arg=''
while [ $# -gt 0 ]; do
  case $1 in
    --root | --tarball | --from-packages)
      { [ $# -ge 2 ] && [ -n "$2" ]; } || usage
      case $1 in --root) mode=root root_arg=$2 ;; --tarball) given=$2 ;; *) pin=$2 ;; esac
      shift 2
      ;;
    -*) usage ;;
    *)
      [ -z "$out" ] || usage
      out=$1
      shift
      ;;
  esac
done
if [ "$mode" = root ]; then
  { [ -z "$out" ] && [ -z "$given" ]; } || usage
else
  [ -n "$out" ] || usage
fi
out=$(from_caller "$out") given=$(from_caller "$given") pin=$(from_caller "$pin") root_arg=$(from_caller "$root_arg")
[ -z "${QUORVANE_RELEASE_ROOT-}" ] || QUORVANE_RELEASE_ROOT=$(from_caller "$QUORVANE_RELEASE_ROOT")

[ "$(id -u)" -eq 0 ] || die "needs root (it makes a Debian root with tools/root.sh)"
# amd64 is built natively and the others cross: the root is the host's.
[ "$(dpkg --print-architecture 2>/dev/null)" = amd64 ] || die "is made on an amd64 Debian host"
need_tools git gzip tar sha256sum unshare setsid mount awk sed sort date mktemp python3 ps
if [ "$mode" = root ] || [ -z "${QUORVANE_RELEASE_ROOT-}" ]; then need_tools mmdebstrap; fi
# The architectures released, a line each (ARCH COMPILER EMULATOR CLASS
# ORDER MACHINE [FLAG], from tools/architectures.txt), and those of a
# complete release that this one leaves out: its bill of materials and its
# last line say so.
rows=$(records architectures tools/architectures.txt) || exit 1
left_out=$(records architectures tools/architectures.txt --left-out)
mapfile -t lines <<<"$rows"
archs=()
for line in "${lines[@]}"; do archs+=("${line%% *}"); done
# ARCH PACKAGE: each architecture's compiler package.
compilers() { printf '%s\n' "${lines[@]}" | cut -d ' ' -f 1,2; }
if [ -n "$pin" ]; then
  [ -f "$pin" ] || die "--from-packages $pin: no such file"
  pin=$(cd "$(dirname "$pin")" && pwd)/$(basename "$pin")
  [ -z "${QUORVANE_RELEASE_ROOT-}" ] || [ "$mode" = root ] ||
    die "--from-packages makes a root, but QUORVANE_RELEASE_ROOT names one (make it with --root DIR --from-packages FILE)"
  records check-list "$pin" >/dev/null || exit 1
fi
key=${QUORVANE_RELEASE_GPG_KEY-}
if [ -n "$key" ] && [ "$mode" = release ]; then
  need_tools gpg
  gpg --batch --list-secret-keys -- "$key" >/dev/null 2>&1 ||
    die "QUORVANE_RELEASE_GPG_KEY: gpg has no secret key $key; nothing made"
  printf 'a test\n' | gpg --batch --local-user "$key" --detach-sign >/dev/null 2>&1 ||
    die "QUORVANE_RELEASE_GPG_KEY: gpg cannot sign with $key; nothing made"
fi

if [ "$mode" = root ]; then
  { [ ! -e "$root_arg" ] && [ ! -L "$root_arg" ]; } || die "$root_arg must not exist"
else
  if [ -n "${QUORVANE_RELEASE_ROOT-}" ] && [ ! -x "$QUORVANE_RELEASE_ROOT/root/usr/bin/env" ]; then
    die "QUORVANE_RELEASE_ROOT ($QUORVANE_RELEASE_ROOT) holds no root (bash .ci/release.sh --root DIR)"
  fi
  if [ -e "$out" ] && { [ ! -d "$out" ] || [ -n "$(ls -A "$out")" ]; }; then
    die "$out exists and is not an empty directory; nothing written"
  fi
  # The source: HEAD of a clean checkout, or a published tarball and the
  # tree it holds.
  info=$(bash .ci/release-source.sh "$given") || exit 1
  read -r name version commit SOURCE_DATE_EPOCH given <<<"$info"
  [ "$given" != - ] || given=
  [ -z "$given" ] || say "remaking the release of $commit from $given"
  export SOURCE_DATE_EPOCH
fi

# Everything made from here on is removed when the run fails or is stopped.
made_out='' work='' part='' build_in='' made_root='' stopped=''
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  local status=$? what=() left=() path
  # Stopped again during the clean-up, it goes on all the same: the signals
  # are ignored here and by what it runs now.
  trap '' INT TERM
  # A stop may come while a step's output goes to its log: what the
  # clean-up says goes to the caller's standard error all the same.
  exec 2>&9
  if [ "$status" -ne 0 ] || [ -n "$stopped" ]; then
    for path in "$made_root" "$build_in" "$part" "$work" "${made_out:+$out}"; do
      [ -z "$path" ] || [ ! -e "$path" ] || what+=("$path")
    done
    if [ -n "$stopped" ]; then
      say "stopped by $stopped: removing what this run made${what[*]:+: ${what[*]}}"
    elif [ "${#what[@]}" -gt 0 ]; then
      say "removing what this run made: ${what[*]}"
    fi
  fi
  # The step running: its own clean-up runs, then anything left of it is
  # killed.
  stop_step
  if [ "$status" -ne 0 ] || [ -n "$stopped" ]; then
    # A root is unmounted before it is removed (tools/root.sh --remove).
    for path in "$made_root" "$work/root"; do
      [ -z "$path" ] || [ ! -d "$path/root" ] || {
        say "removing the root $path"
        bash tools/root.sh --remove "$path" || true
      }
    done
    [ -z "$made_root" ] || rm -rf "$made_root"
    [ -z "$made_out" ] || rm -rf "$out"
  fi
  # A build dir inside a shared root is this run's alone.
  [ -z "$build_in" ] || rm -rf "$build_in"
  [ -z "$part" ] || rm -rf "$part"
  [ -z "$work" ] || [ ! -d "$work/root/root" ] || bash tools/root.sh --remove "$work/root" || true
  [ -z "$work" ] || rm -rf "$work"
  for path in "${what[@]}"; do [ ! -e "$path" ] || left+=("$path"); done
  if [ -n "$stopped" ]; then
    if [ "${#left[@]}" -eq 0 ]; then
      say "stopped by $stopped: the run was stopped; nothing it made is left"
    else
      say "stopped by $stopped: the run was stopped; could not remove ${left[*]}"
    fi
  elif [ -n "$failure" ]; then
    say "$failure${left[*]:+ (and could not remove ${left[*]})}"
  fi
  exit "$status"
}
# The caller's standard error, for the clean-up.
exec 9>&2
trap cleanup EXIT
trap 'stopped=SIGTERM; exit 143' TERM
trap 'stopped=SIGINT; exit 130' INT
armed=1
# A job that failed, by what it printed on stderr (FILE): all but its last
# line go on, the last, its reason, is the release's failure.
failed_in() {
  local why
  why=$(tail -n 1 "$1")
  sed '$d' "$1" >&2
  die "${why#release: }"
}
# Makes the root in DIR (new) by .ci/release-root.sh, with the compilers of
# the architectures released, or with the versions of the package list PIN.
# Its output goes to the log; its last line, on failure, is why.
make_root() {
  in_background TERM bash .ci/release-root.sh "$1" "$work/root.log" "$suite" "$(compilers)" ${pin:+"$pin"} \
    2>"$work/root.err" || failed_in "$work/root.err"
}

work=$(mktemp -d /var/tmp/quorvane-release.XXXXXX)
if [ "$mode" = root ]; then
  made_root=$root_arg
  make_root "$root_arg"
  made_root=
  say "the $suite root made in $root_arg, with ${pin:+the versions of ${pin##*/}: }the compilers of ${archs[*]}"
  exit 0
fi

[ -z "$left_out" ] || say "only ${archs[*]} (QUORVANE_RELEASE_ARCHS): no complete release, $left_out left out"
[ -d "$out" ] || made_out=1
mkdir -p "$out"
out=$(cd "$out" && pwd)
# Files being written live here, in OUT (one file system: a rename is whole).
part=$(mktemp -d "$out/.part.XXXXXX")

if [ -n "$given" ]; then
  # As published: its bytes are the release's.
  cp "$given" "$part/$name.tar.gz"
else
  # The source: every file git tracks at HEAD, and nothing else.
  say "making $name.tar.gz from $commit"
  git -c tar.umask=0022 archive --format=tar --prefix="$name/" HEAD | gzip -n -9 >"$part/$name.tar.gz"
  diff <(tar -tzf "$part/$name.tar.gz" | grep -v '/$' | sed "s|^$name/||" | sort) <(git ls-files | sort) >"$work/list.diff" || {
    cat "$work/list.diff" >&2
    die "the tarball does not hold exactly the files git tracks"
  }
fi

pinned=0
if [ -n "${QUORVANE_RELEASE_ROOT-}" ]; then
  root=$(cd "$QUORVANE_RELEASE_ROOT" && pwd)
  if [ -f "$root/packages" ]; then
    pin=$root/packages
    pinned=1
  fi
else
  say "making the $suite root with ${pin:+the versions of ${pin##*/}: }the compilers of ${archs[*]}"
  root=$work/root
  make_root "$root"
  [ -z "$pin" ] || pinned=1
fi

# The root builds in a fresh directory of its own, by the tarball's script.
build_in=$(mktemp -d "$root/root/var/tmp/release.XXXXXX")
cp "$part/$name.tar.gz" "$build_in/"
say "building from the tarball: ${archs[*]}"
# The caller's locale, time zone and umask reach the build: they must not
# change a byte.
here=${build_in#"$root/root"}
status=0
in_background KILL bash tools/root.sh --enter "$root" tar -C "$here" -xzf "$here/$name.tar.gz" >"$work/build.log" 2>&1 &&
  in_background KILL bash tools/root.sh --enter "$root" env ${LANG:+LANG="$LANG"} ${LC_ALL:+LC_ALL="$LC_ALL"} \
    ${TZ:+TZ="$TZ"} SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" \
    sh "$here/$name/.ci/release-build.sh" "$here" "$name" "$suites" "$pinned" "${lines[@]}" >>"$work/build.log" 2>&1 ||
  status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/build.log" >&2
  failed=$(grep '^release: [a-z0-9]*: ' "$work/build.log" | grep -v ': built and checked: ' |
    sed 's/^release: \([a-z0-9]*\): .*/\1/' | sort -u | tr '\n' ' ' || true)
  die "no release: ${failed:+the launcher of ${failed% } failed: }see above"
fi
grep '^release: ' "$work/build.log" >&2 || true

mkdir "$work/info"
for arch in "${archs[@]}"; do
  mv "$build_in/out/$name-$arch" "$build_in/out/$name-$arch.debug" "$part/"
  cp "$build_in/out/$arch.info" "$work/info/"
done

# What it was built with: every package of the root, as it is now.
# shellcheck disable=SC2086 # one word per suite
records packages "$root/root" $suites >"$part/$name.packages" || die "no release: the root's package list cannot be read"
if [ "$pinned" = 1 ]; then
  why=$(records same-list "$pin" "$part/$name.packages" 2>&1) || die "no release: ${why#release: }"
fi
# The bill of materials and the provenance, from what was measured.
records documents --dir "$part" --name "$name" --version "$version" --commit "$commit" \
  --epoch "$SOURCE_DATE_EPOCH" --root "$root/root" --info "$work/info" --suites "$suites" \
  --archs "${archs[*]}" --left-out "$left_out" || die "no release: the bill of materials or the provenance could not be written"

# Checksums, signatures, modes and times; then into OUT.
published=$(bash .ci/release-publish.sh "$part" "$out" "$name" "$SOURCE_DATE_EPOCH" "${archs[@]}" 2>"$work/publish.err") ||
  failed_in "$work/publish.err"
cat "$work/publish.err" >&2
part=
say "$name in $out: $published${left_out:+ (not a complete release: no launcher for $left_out)}"
