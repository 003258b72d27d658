// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Resource limits: a vector that cannot be allocated ends in main()'s line
// on either road, never in a start that main() would not have made.
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "skips.h"

using namespace harness;

namespace {

TEST(Limits, AnUnallocatableVectorExits1) {
  SKIP_IF_EMULATED("the memory limit applies to the emulator itself");
  SKIP_IF_SANITIZED("its run-time cannot map its shadow memory under the limit");
  Install in;
  Strings argv(200000, "a");
  const Result run = launch(in.launcher, argv, {}, []() -> std::string {
    // Room for the launcher itself but not for a vector of 200,004 pointers.
    std::string why = set_limit(RLIMIT_STACK, 64 << 20);
    return why.empty() ? set_limit(RLIMIT_DATA, 1 << 20) : why;
  });
  SKIP_IF_UNAVAILABLE(run);
  expect_failure(run, 1, "[launcher] calloc: Cannot allocate memory\n");
}

TEST(Limits, UnderAnAddressSpaceLimitBothRoadsGiveTheCallocLine) {
  SKIP_IF_EMULATED("the limit would bind the emulator itself");
  SKIP_IF_SANITIZED("its run-time cannot map its shadow memory under the limit");
  // 200,000 arguments need a vector of 1.6 MB. The smallest limit on address
  // space under which the launcher runs at all leaves no room for it: the
  // answer is main()'s "calloc" line, never a start that main() would not
  // have made.
  Install in(kFixture);
  const Strings argv(200000, "a");
  auto start = [&](rlim_t limit) {
    return launch(in.launcher, argv, {}, [limit] {
      const std::string why = set_limit(RLIMIT_STACK, 64 << 20);
      return why.empty() ? set_limit(RLIMIT_AS, limit) : why;
    });
  };
  // Limits too small to start a file with the C library end in a failed
  // execve (a setup error), death by a signal, or the C library's own fatal
  // error before main(), of the launcher or of the application (with
  // Debian 13's glibc 2.41 and unstable's also its loader's, whose search
  // paths a static file sets up too). The first limit above them all leaves
  // room for the launcher and the application alike, but not for the vector.
  for (rlim_t limit = 1 << 20; limit <= (64 << 20); limit += 64 << 10) {
    const Result run = start(limit);
    if (run.setup_error.rfind(kUnavailable, 0) == 0) {
      SKIP_OR_FAIL(reason(run.setup_error));
    }
    if (run.setup_error.empty() && WIFEXITED(run.status) && run.err.rfind("Fatal glibc error: ", 0) != 0 &&
        run.err.find(": error while loading shared libraries: ") != 0) {
      SCOPED_TRACE("address space limit " + std::to_string(limit));
      expect_failure(run, 1, "[launcher] calloc: Cannot allocate memory\n");
      return;
    }
  }
  FAIL() << "nothing started under any limit up to 64 MiB";
}

}  // namespace
