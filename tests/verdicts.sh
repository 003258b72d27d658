# shellcheck shell=sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Sourced by the shell tests: how a test ends other than by passing, and how
# a test copies the source tree.
# fail REASON: the test found a fault.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# skip REASON: the test cannot run here, which CTest counts as skipped
# (status 77); with QUORVANE_CI set (by .ci/run), where every test must run,
# it fails instead.
skip() {
  case ${QUORVANE_CI:-} in
    '' | false | 0) ;;
    *)
      echo "FAIL: cannot run, and CI runs every test: $*" >&2
      exit 1
      ;;
  esac
  echo "SKIP: $*"
  exit 77
}

# skip_built REASON: the test cannot run for how the project was built (not
# for what the machine lacks), which holds in CI too.
skip_built() {
  echo "SKIP: $*"
  exit 77
}

# copy_source SOURCE_DIR DEST [TAR_OPTION...]: the files of the source tree
# into DEST as tools/copy-tree.sh copies them (no git data, no build tree, no
# packaging debian/); the options go to the tar that writes DEST.
copy_source() {
  copy_from=$1 copy_to=$2
  shift 2
  bash "$copy_from/tools/copy-tree.sh" "$copy_from" "$copy_to" "$@"
}
