// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// What the launcher's test files share: the files they start, the
// directories they lay out, the lines and outcomes they expect, and the
// setups they run in the child before the launcher starts.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../src/messages.h"
#include "harness.h"
#include "skips.h"

namespace harness {

// The files under test: the launcher, the stand-in application, and the
// stand-in without a C library.
inline const std::string kLauncher = LAUNCHER_PATH;
inline const std::string kFixture = FIXTURE_PATH;
inline const std::string kBare = BARE_APP_PATH;

// What Install puts beside the launcher as .quorvane, besides a file to copy.
inline const std::string kNoApp;                   // nothing
inline const std::string kItself = "itself";       // a symbolic link to the launcher
inline const std::string kHardLink = "hard link";  // a hard link of the launcher

// A copy of the launcher in a fresh directory, with `app` as .quorvane: a
// file to copy (the stand-in application by default), or one of the above.
struct Install {
  TempDir tmp;
  std::string launcher = tmp.path() + "/launcher";
  explicit Install(const std::string& app = kFixture);
  // Under `base` instead of the build tree's scratch directory.
  Install(const std::string& app, const std::string& base);

 private:
  void put(const std::string& app);
};

// Puts a copy of the launcher into the directory `dirfd` and, unless told
// otherwise, the stand-in application beside it as ".quorvane".
void put_launcher(int dirfd, bool with_app = true);

// A new directory `name` in `root`, open for the *at calls; closed by the caller.
// Throws where it cannot be made, which fails the test.
int make_dir(const TempDir& root, const std::string& name);

// The line of a start of `dir`/.quorvane that failed with `error`.
std::string start_failure(const std::string& dir, const std::string& error);

// The line of a failed read of /proc/self/exe, with `error`.
std::string readlink_failure(const std::string& error);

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

// A copy of the launcher, as `name`, in a directory `length` bytes long (or
// `root` itself where that is longer) named with `fill`; returns a
// descriptor for the directory, for the caller to close, and its path.
std::pair<int, std::string> launcher_below(const TempDir& root, size_t length, char fill = 'd',
                                           const std::string& name = "l");

// In the child: every signal to its default disposition and unblocked.
std::string default_signals();

#if FILTER_ROWS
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

// The call `nr` fails with `err`; with `arg` of 0 to 5, only where the low 32
// bits of that argument are `value`.
Rule deny(long nr, int err, int arg = -1, long value = 0);

// The probe of a C library's start-up, which always makes set_tid_address:
// the launcher and the stand-in without a C library never do, so with it
// fatal a start gets through only where neither has one.
extern const Rule kNoCLibraryStartUp;

// A start under the probe, with the stand-in without a C library as the
// application: it started, and nothing died at the probe.
void expect_bare_start(const Result& run, const std::string& dir, const Strings& args);
#endif

}  // namespace harness
