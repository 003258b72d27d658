#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Runs a command in a fresh minimal Debian root, as a container would, as root.
#
# Usage: bash tools/root.sh SUITE COMMAND [ARGS...]
#        bash tools/root.sh --make DIR SUITE [--updates]   (a root kept for later steps)
#        bash tools/root.sh --enter DIR COMMAND [ARGS...]
#        bash tools/root.sh --remove DIR
#
# Contract:
# - Makes a new root of SUITE (trixie, sid, bookworm, ...) with mmdebstrap
#   --variant=minbase from the mirror of this host's own apt sources (and its
#   apt proxy, if any), in a new directory below /var/tmp. The root keeps no
#   package lists, like a fresh image: whatever COMMAND needs it installs.
#   sid's apt is told to accept an expired Release file (a mirror may serve
#   a snapshot of it).
# - Copies this tree into /src there, as tools/copy-tree.sh copies it (its header
#   says what it leaves out: git's data, every build tree, the packaging's
#   debian/ and quilt's .pc/).
# - Runs COMMAND ARGS in /src as root in its own mount and pid namespaces,
#   pivoted into the root, with /proc, /sys and /dev mounted and a new
#   environment: PATH, HOME=/root, USER, LOGNAME and QUORVANE_CI=1 only.
#   Of the host only the kernel's /proc, /sys and /dev are seen there, no
#   file of its own. A COMMAND given by a
#   relative path is the tree's own (`.ci/in-root.sh`); several steps go in a
#   script of the tree, not in a string.
# - Removes the root when it ends, also on failure or when stopped.
# - Exit status: COMMAND's; 125 when the root could not be made, after one
#   line on stderr that names what failed (the tools' own output goes before
#   it).
# - For work that runs several steps in one root (the release): --make makes
#   the root in DIR (which must not exist; DIR/root is the root) and keeps
#   it, without a copy of the tree; --enter runs COMMAND there, in / and in
#   the same new namespaces and environment, leaving the root as it is;
#   --remove removes it. A --make that fails removes what it made.
# - --make ... --updates: the root's sources are SUITE's updates too, as an
#   installed system's are: SUITE-updates from the same mirror and
#   SUITE-security from the security mirror of this host's apt sources (a
#   source of a -security suite). Without one the root is not made: what is
#   built there would miss the security updates.
set -euo pipefail

usage() {
  echo "usage: bash tools/root.sh SUITE COMMAND [ARGS...] | --make DIR SUITE [--updates] | --enter DIR COMMAND [ARGS...] | --remove DIR" >&2
  exit 2
}
mode=run
case ${1-} in
  --make | --enter | --remove)
    mode=${1#--}
    [ $# -ge 2 ] || usage
    dir=$2
    shift 2
    ;;
esac
case $mode in
  run) [ $# -ge 2 ] || usage ;;
  make) [ $# -eq 1 ] || { [ $# -eq 2 ] && [ "$2" = --updates ]; } || usage ;;
  enter) [ $# -ge 1 ] || usage ;;
  remove) [ $# -eq 0 ] || usage ;;
esac
tree=$(cd "$(dirname "$0")/.." && pwd)

# Unmounts whatever is left mounted below $dir, then removes it.
remove_root() {
  # Every mount of the root lives in a namespace of its own that ended with
  # its step; one left here all the same must not let rm reach its files.
  awk -v d="$dir/" 'index($5, d) == 1 { print $5 }' /proc/self/mountinfo | sort -r |
    while read -r m; do umount -l "$m" || true; done
  if grep -q " $dir/" /proc/self/mountinfo; then
    echo "root: $dir still has mounts; left in place" >&2
    return 1
  fi
  rm -rf --one-file-system "$dir"
}

# Inside the new namespaces, tools/root-enter.sh makes the root "/" and
# starts the command there.
enter=$tree/tools/root-enter.sh

case $mode in
  remove)
    [ -d "$dir/root" ] || {
      echo "root: $dir holds no root" >&2
      exit 2
    }
    remove_root
    exit
    ;;
  enter)
    [ "$(id -u)" -eq 0 ] || {
      echo "root: needs root (mounts and namespaces)" >&2
      exit 2
    }
    [ -x "$dir/root/usr/bin/env" ] || {
      echo "root: $dir holds no root" >&2
      exit 2
    }
    dir=$(cd "$dir" && pwd)
    # unshare --fork blocks SIGTERM; killed, it takes the whole pid
    # namespace with it (--kill-child). exec: a stop reaches it directly.
    exec unshare --mount --pid --fork --kill-child --propagation private \
      bash "$enter" "$dir/root" / "$@" </dev/null
    ;;
esac
suite=$1
shift
updates=
if [ "$mode" = make ] && [ $# -eq 1 ]; then
  updates=1
  shift
fi

cannot() {
  echo "root: no $suite root could be made: $*" >&2
  exit 125
}

[ "$(id -u)" -eq 0 ] || cannot "needs root (mmdebstrap, mounts and namespaces)"
command -v mmdebstrap >/dev/null || cannot "mmdebstrap is missing (sh .ci/packages.sh roots)"

# The first deb source of the host whose suite is a release itself (not
# -security, -updates or -backports): the user's own mirror or proxy. With
# "security", the first one of a -security suite instead.
host_mirror() {
  local f want='^[a-z]+$'
  [ "${1-}" != security ] || want='^[a-z]+-security$'
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    # deb822: stanzas split by empty lines, fields case-insensitive.
    awk -v want="$want" 'BEGIN { RS = "" }
      {
        types = uris = suites = ""; enabled = 1
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          line = lines[i]
          if (line ~ /^#/) continue
          if (match(line, /^[A-Za-z-]+:/)) {
            key = tolower(substr(line, 1, RLENGTH - 1))
            value = substr(line, RLENGTH + 1)
            if (key == "types") types = value
            else if (key == "uris") uris = value
            else if (key == "suites") suites = value
            else if (key == "enabled" && value ~ /no/) enabled = 0
          }
        }
        if (!enabled || types !~ /(^|[ \t])deb([ \t]|$)/) next
        n = split(suites, s, /[ \t]+/)
        found = 0
        for (j = 1; j <= n; j++) if (s[j] ~ want) found = 1
        if (!found) next
        n = split(uris, u, /[ \t]+/)
        for (j = 1; j <= n; j++) if (u[j] ~ /^(https?|file|mirror[^:]*):/) { print u[j]; exit }
      }' "$f"
  done
  if [ -e /etc/apt/sources.list ]; then
    # deb [options] URI SUITE COMPONENTS...
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' /etc/apt/sources.list |
      awk -v want="$want" '$1 == "deb" && $3 ~ want { print $2 }'
  fi
}
mirror=$(host_mirror | head -n 1)
[ -n "$mirror" ] || cannot "no Debian mirror in this host's apt sources (/etc/apt/sources.list.d/*.sources, /etc/apt/sources.list)"
sources=("deb $mirror $suite main")
security=
if [ -n "$updates" ]; then
  case $suite in
    sid | unstable | experimental) cannot "$suite has no -updates or -security suite" ;;
  esac
  security=$(host_mirror security | head -n 1)
  [ -n "$security" ] || cannot "no security mirror (a source of a -security suite) in this host's apt sources, for $suite-security"
  sources+=("deb $mirror $suite-updates main" "deb $security $suite-security main")
fi

aptopts=()
for kind in http https; do
  # The key's own value, not one of a host below it (Acquire::http::Proxy::HOST).
  proxy=$(apt-config dump --format '%f %v%n' "Acquire::$kind::Proxy" | sed -n "s/^Acquire::$kind::Proxy //p" | head -n 1)
  [ -z "$proxy" ] || aptopts+=(--aptopt="Acquire::$kind::Proxy \"$proxy\"")
done
case $suite in
  sid | unstable) aptopts+=(--aptopt='Acquire::Check-Valid-Until "false"') ;;
esac

if [ "$mode" = make ]; then
  mkdir "$dir" || cannot "$dir cannot be made (it must not exist)"
  dir=$(cd "$dir" && pwd)
else
  dir=$(mktemp -d "/var/tmp/quorvane-root-$suite.XXXXXX")
fi
# apt downloads as _apt, which must reach the root being made.
chmod 755 "$dir"
keep=
root=$dir/root
child=
stop_with=
# Each long step runs in the background and is waited for: bash runs a trap
# only once a foreground command has ended, so a stop would wait for it.
# Usage: in_background SIGNAL COMMAND...: SIGNAL stops COMMAND.
in_background() {
  local status=0
  stop_with=$1
  shift
  "$@" &
  child=$!
  wait "$child" || status=$?
  child=
  return "$status"
}
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  local status=$?
  if [ -n "$child" ]; then
    kill -s "$stop_with" "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  [ -n "$keep" ] || remove_root || true
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

echo "root: making a $suite root from $mirror${security:+ (and $suite-updates; $suite-security from $security)}"
# In a mount namespace of its own, so that its mounts of the root's /proc
# and /dev end with it, however it ends.
in_background TERM unshare --mount --propagation private \
  mmdebstrap --variant=minbase --mode=root "${aptopts[@]}" "$suite" "$root" \
  "${sources[@]}" </dev/null >"$dir/mmdebstrap.log" 2>&1 || {
  cat "$dir/mmdebstrap.log" >&2
  why=$(grep -m 1 '^E: ' "$dir/mmdebstrap.log" || true)
  cannot "mmdebstrap failed from $mirror${why:+: ${why#E: }}"
}
grep -v '^I: ' "$dir/mmdebstrap.log" || true
# A fresh image: no package lists, so the README's commands fetch their own.
rm -rf "$root"/var/lib/apt/lists/* "$root"/var/cache/apt/*.bin
# "/" of the container: other users' tests must be able to reach /src.
chmod 755 "$root"
for tool in env umount; do
  [ -x "$root/usr/bin/$tool" ] || cannot "the $suite root has no /usr/bin/$tool"
done
if [ "$mode" = make ]; then
  rm -f "$dir/mmdebstrap.log"
  keep=1
  echo "root: the $suite root is $root"
  exit 0
fi

# shellcheck disable=SC2317 # run by in_background
copy_tree() {
  mkdir -m 755 "$root/src"
  bash "$tree/tools/copy-tree.sh" "$tree" "$root/src"
}
in_background TERM copy_tree

echo "root: running $* in the $suite root"
# unshare --fork blocks SIGTERM; killed, it takes the whole pid namespace
# with it (--kill-child).
status=0
in_background KILL unshare --mount --pid --fork --kill-child --propagation private \
  bash "$enter" "$root" /src "$@" </dev/null || status=$?
exit "$status"
