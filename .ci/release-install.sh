#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Run by .ci/release.sh inside the release's root: installs the packages of
# the build, after naming each compiler that the root's apt cannot give.
# Usage: sh release-install COMPILERS PACKAGE...
#   COMPILERS: lines of "ARCH PACKAGE", one for each architecture's compiler
# Prints "failed: ..." as its last line where a compiler cannot be had,
# exit 1; otherwise apt-get's status.
set -eu
export DEBIAN_FRONTEND=noninteractive
# A compiler apt does not know, or has no version of, is named.
missing=
while read -r arch compiler; do
  candidate=$(apt-cache policy "$compiler" | sed -n "s/^ *Candidate: //p")
  [ -n "$candidate" ] && [ "$candidate" != "(none)" ] || missing="$missing${missing:+, }$arch ($compiler)"
done <<EOF
$1
EOF
[ -z "$missing" ] || { echo "failed: the root cannot have the compiler of $missing"; exit 1; }
shift
apt-get -q -o DPkg::Lock::Timeout=600 -o APT::Install-Recommends=false install -y --allow-downgrades "$@" </dev/null
rm -rf /var/cache/apt/archives/*.deb
