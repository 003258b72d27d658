#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Run by tools/root.sh inside new mount and pid namespaces: the root ROOT
# becomes "/" (pivot_root wants a mount point), the host's tree is
# unmounted, and COMMAND starts in DIR with an environment of its own.
# Usage: bash tools/root-enter.sh ROOT DIR COMMAND [ARGS...]
# All of it is read before it runs (one function), since the file it is read
# from is gone once the host's tree is unmounted.
set -eu
enter() {
  local root=$1 cwd=$2
  shift 2
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mkdir "$root/.host"
  cd "$root"
  pivot_root . .host
  cd /
  /usr/bin/umount -l /.host
  rmdir /.host
  cd "$cwd"
  exec /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root USER=root LOGNAME=root QUORVANE_CI=1 "$@"
}
enter "$@"
