// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Which road a start takes: the early start, before the C library, where it
// can; the C library's start where it cannot. The outcome is the same on
// either; only a filter that kills the C library's start-up tells them
// apart.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "skips.h"

using namespace harness;

namespace {

TEST(Roads, TheEarlyStartHandsOverBeforeTheCLibraryStarts) {
  SKIP_WITHOUT_FILTERS();
  SKIP_WITHOUT_BARE_APP(kBare, "");
#if FILTER_ROWS
  // Built without the early start, the launcher's own C library dies at the probe.
  Install in(kBare);
  const Result run = launch(in.launcher, {"launcher", "a"}, {}, [] { return filter({kOnlyTheEarlyStart}); });
  SKIP_IF_UNAVAILABLE(run);
  expect_road(run, Road::kEarlyStart, in.tmp.path(), {"a"});
#endif
}

TEST(Roads, EachStartTakesTheRoadItShould) {
  SKIP_WITHOUT_FILTERS();
  SKIP_WITHOUT_BARE_APP(kBare, "");
#if FILTER_ROWS
  // The outcome is the same on either road; only the probe tells them apart.
  struct Case {
    const char* what;
    int resource;
    rlim_t limit;
    Road road;
  } cases[] = {
      {"stack of 1 MiB, the least the early start takes", RLIMIT_STACK, 1 << 20, Road::kEarlyStart},
      {"stack one page short of 1 MiB", RLIMIT_STACK, (1 << 20) - 4096, Road::kLibcStart},
      {"a limit on address space", RLIMIT_AS, rlim_t{1} << 32, Road::kLibcStart},
      {"a limit on data", RLIMIT_DATA, rlim_t{1} << 32, Road::kLibcStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install in(kBare);
    const Result run = launch(in.launcher, {"launcher", "a"}, {}, [&] {
      const std::string why = set_limit(c.resource, c.limit);
      return why.empty() ? filter({kOnlyTheEarlyStart}) : why;
    });
    SKIP_IF_UNAVAILABLE(run);
    expect_road(run, c.road, in.tmp.path(), {"a"});
  }
#endif
}

TEST(Roads, TheEarlyStartTakesEveryTargetPathThatFits) {
  SKIP_WITHOUT_FILTERS();
  SKIP_WITHOUT_BARE_APP(kBare, "");
#if FILTER_ROWS
  struct Case {
    const char* what;
    size_t dir_length;
    const char* launcher_name;
    Road road;
  } cases[] = {
      {"target of 4095 bytes, the longest that fits", 4085, "l", Road::kEarlyStart},
      {"target of 4096 bytes, one too long", 4086, "l", Road::kLibcStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    auto [fd, dir] = launcher_below(root, c.dir_length, 'd', c.launcher_name);
    ASSERT_GE(fd, 0);
    copy_file(kBare, fd, ".quorvane", 0755);
    const Result run =
        launch_at(fd, c.launcher_name, {"launcher", "a"}, [] { return filter({kOnlyTheEarlyStart}); });
    close(fd);
    SKIP_IF_UNAVAILABLE(run);
    expect_road(run, c.road, dir, {"a"});
  }
#endif
}

}  // namespace
