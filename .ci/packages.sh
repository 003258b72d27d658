#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Installs from Debian's packages what each named part of the work needs,
# where it is missing, on any build host: the names are packages, not paths.
# Usage: sh .ci/packages.sh GROUP...   (as root; a user with sudo runs it with sudo)
#        sh .ci/packages.sh --missing GROUP...   (only prints what would be installed)
#   build   compile the launcher and the sample
#   test    the tests, the benchmark, the manual page and the metainfo
#   clang   the release's Clang, to build with CXX=clang++
#   sanitize  Clang with libFuzzer and the sanitizers' run-times, for .ci/sanitize.sh
#   roots   making the fresh Debian roots CI runs the README in
#   style   the style check, .ci/style.sh (formatting, shell scripts, licence lines)
#   arm64   … and one group per cross architecture of tools/architectures.txt
#   rpm     build an RPM with .ci/rpm-package.sh
#   release make and check a release with .ci/release-check.sh (with roots)
set -eu

packages() {
  case $1 in
    build) echo g++ libc6-dev cmake ninja-build ;;
    test) echo libgtest-dev groff-base bsdextrautils desktop-file-utils man-db valgrind appstream git ;;
    style) echo clang-format shellcheck reuse ;;
    clang) echo clang ;;
    sanitize) echo clang libclang-rt-dev ;;
    roots) echo mmdebstrap ;;
    rpm) echo rpm elfutils debugedit rpmlint ;;
    release) echo mmdebstrap git gpg jq binutils python3 python3-jsonschema ;;
    *)
      # A cross architecture, by its row of tools/architectures.txt: its compiler,
      # its static C library for the tests' programs, and the emulator.
      row=$(awk -v a="$1" '$1 == a && $3 != "-" { print $2 }' "$(dirname "$0")/../tools/architectures.txt")
      if [ -z "$row" ]; then
        echo "packages: no group '$1'" >&2
        exit 2
      fi
      echo "g++-$row libc6-dev-$1-cross qemu-user"
      ;;
  esac
}

only_list=
if [ "${1:-}" = --missing ]; then
  only_list=1
  shift
fi
[ $# -gt 0 ] || {
  echo "usage: sh .ci/packages.sh [--missing] GROUP..." >&2
  exit 2
}
missing=
for group in "$@"; do
  list=$(packages "$group") || exit 2
  for package in $list; do
    # Status-Abbrev is "ii " for an installed package.
    case $(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null) in
      ii*) ;;
      *) missing="$missing $package" ;;
    esac
  done
done
if [ -n "$only_list" ]; then
  echo "${missing# }"
  exit 0
fi
[ -n "$missing" ] || exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "packages: missing$missing; install them as root (sudo sh $0 $*)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# A fresh image has no package lists at all.
apt-get -q update
# shellcheck disable=SC2086 # one word per package
apt-get -q -o DPkg::Lock::Timeout=600 install -y --no-install-recommends $missing </dev/null
