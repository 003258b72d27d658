// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Resource limits: the launcher allocates nothing, so a limit on data or on
// address space that leaves room to start the launcher at all leaves room
// for its start of the application, however long the vector.
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "skips.h"

using namespace harness;

namespace {

TEST(Limits, UnderADataLimitAHugeVectorStarts) {
  SKIP_IF_EMULATED("the memory limit applies to the emulator itself");
  // A vector of 200,004 pointers would not fit in a heap of 1 MiB; the
  // application gets it all the same, in the stack the kernel gave.
  Install in(kBare);
  const Strings args(199999, "a");
  Strings argv = {"launcher"};
  argv.insert(argv.end(), args.begin(), args.end());
  const Result run = launch(in.launcher, argv, {}, []() -> std::string {
    std::string why = set_limit(RLIMIT_STACK, 64 << 20);
    return why.empty() ? set_limit(RLIMIT_DATA, 1 << 20) : why;
  });
  SKIP_IF_UNAVAILABLE(run);
  expect_bare_start(run, in.tmp.path(), args);
}

TEST(Limits, UnderTheSmallestAddressSpaceTheLauncherRunsInItStartsTheApplication) {
  SKIP_IF_EMULATED("the limit would bind the emulator itself");
  // Under limits too small to start the launcher at all, its own execve
  // fails (a setup error) or it dies of a signal. The first limit above
  // them, with 200,000 arguments, must see the application started.
  Install in(kBare);
  const Strings args(199999, "a");
  Strings argv = {"launcher"};
  argv.insert(argv.end(), args.begin(), args.end());
  for (rlim_t limit = 1 << 20; limit <= (64 << 20); limit += 64 << 10) {
    const Result run = launch(in.launcher, argv, {}, [limit] {
      const std::string why = set_limit(RLIMIT_STACK, 64 << 20);
      return why.empty() ? set_limit(RLIMIT_AS, limit) : why;
    });
    if (run.setup_error.rfind(kUnavailable, 0) == 0) {
      SKIP_OR_FAIL(reason(run.setup_error));
    }
    if (run.setup_error.empty() && WIFEXITED(run.status)) {
      SCOPED_TRACE("address space limit " + std::to_string(limit));
      expect_bare_start(run, in.tmp.path(), args);
      return;
    }
  }
  FAIL() << "nothing started under any limit up to 64 MiB";
}

}  // namespace
