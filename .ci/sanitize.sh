#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The fuzz targets and the sanitizer builds, in CI mode, each a workflow
# preset over the launcher's code built as an ordinary program, its system
# calls answered by a model of the kernel (tests/fuzz/): `fuzz` runs each
# libFuzzer target for a few seconds from its seeds, and the scenarios,
# with ASan and UBSan; `asan-ubsan` runs the scenarios and the same targets
# without libFuzzer over their seeds and generated inputs, at -O0 with ASan
# and UBSan. All with Clang. The launcher's own file is never built with a
# sanitizer: it links nothing that could answer the run-time's calls.
# Usage: sh .ci/sanitize.sh   (as root where packages are missing)
set -eu
cd "$(dirname "$0")/.."
sh .ci/packages.sh build sanitize
export QUORVANE_CI=1
for preset in fuzz asan-ubsan; do
  start=$(date +%s)
  cmake --workflow --preset "$preset"
  cmake -P tests/skipped.cmake "build-$preset"
  echo "sanitize: $preset passed in $(($(date +%s) - start)) s"
done
