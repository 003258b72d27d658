// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// What the launcher's test files share: the lines and outcomes they expect,
// and the setups they run in the child before the launcher starts.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace harness {

// Setup failures that mean "this machine cannot run the test" start with it.
extern const std::string kUnavailable;

// A setup failure as a reason to show: without that mark.
std::string reason(const std::string& setup_error);

#define SKIP_IF_UNAVAILABLE(run)                                \
  if ((run).setup_error.rfind(harness::kUnavailable, 0) == 0) { \
    SKIP_OR_FAIL(harness::reason((run).setup_error));           \
  }                                                             \
  ASSERT_EQ((run).setup_error, "")

// The line of a start of `dir`/.quorvane that failed with `error`.
std::string start_failure(const std::string& dir, const std::string& error);

// Equal bytes; otherwise where they part, briefly, since lines can be 16 KB.
testing::AssertionResult same_bytes(const std::string& got, const std::string& want);

// The launcher failed with `status` and exactly `line`, and started nothing.
void expect_failure(const Result& run, int status, const std::string& line);

// The application started and received `argv`; with `fds`, it also had
// exactly those descriptors open, as its report lists them.
void expect_started(const Result& run, const Strings& argv, const char* fds = nullptr);

// What the stand-in without a C library writes when started from `dir`.
std::string bare_output(const std::string& dir, const Strings& args);

// Both setups, in turn, in the child; an empty one does nothing.
Setup both(Setup first, Setup second);

// In the child: a looping launcher is stopped by SIGXCPU within seconds of
// processor time, which adds up across its execs, instead of by the test
// runner's timeout minutes later. A refusal takes milliseconds.
std::string bounded();

// In the child: the soft limit of `resource` set to `value`, the hard one
// raised to it where needed (as root only).
std::string set_limit(int resource, rlim_t value);

// In the child: a private mount namespace, as root or, where the kernel
// allows it, inside a new user namespace; with `map_ids`, one in which the
// caller's own ids are mapped, as creating files on a new mount needs.
std::string private_mounts(bool map_ids = false);

// Starts `path` through execveat from the directory `dirfd` (AT_FDCWD: the
// working directory): a filter on execve leaves this start alone and meets
// only the launcher's, and the path may be longer than the kernel takes in
// one piece.
Result launch_at(int dirfd, const std::string& path, const Strings& argv, const Setup& setup = {});

// Builds directories named with `fill` below `root` until the path has
// exactly `length` bytes, and returns a descriptor for the deepest one along
// with its path.
std::pair<int, std::string> deep_directory(const TempDir& root, size_t length, char fill = 'd');

// The stand-in without a C library (BARE_APP_PATH) is left out where the
// compiler flags would put calls into code without one: its path is then
// empty, and a test that needs it skips from there on, for how it was built.
inline constexpr const char* kNoBareApp =
    "built without the stand-in that has no C library: the compiler flags put calls into code "
    "without one (see the configure step)";
#define SKIP_WITHOUT_BARE_APP(bare, rest)            \
  do {                                               \
    if ((bare).empty()) {                            \
      GTEST_SKIP() << harness::kNoBareApp << (rest); \
    }                                                \
  } while (false)

// The filters name this machine's system calls, and the stand-in without a C
// library is written for the two machines the early start is written for.
#if defined(__x86_64__) || defined(__aarch64__)
#define FILTER_ROWS 1

// The system call `nr` gets `action`; with `arg` of 0 to 5, only where the low
// 32 bits of that argument are `value`.
struct Rule {
  long nr;
  int arg;
  long value;
  unsigned action;
};

// In the child: the first rule that matches a call decides it, from here on
// and in everything started.
std::string filter(const std::vector<Rule>& rules);

// In the child: one rule, the system call `nr` of this machine gets `action`
// instead of running; with `flags`, only where its fourth argument (the flags
// of newfstatat) is that.
std::string filter(long nr, unsigned action, long flags = -1);

#else
#define FILTER_ROWS 0
#endif

}  // namespace harness
