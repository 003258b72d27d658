// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Why a test of the suite does not run here, each reason once. A skip for
// what the machine lacks fails in CI (SKIP_OR_FAIL); one for how the project
// was built stays a skip there too.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace harness {

// Setup failures that mean "this machine cannot run the test" start with it.
inline const std::string kUnavailable = "unavailable: ";

// A setup failure as a reason to show: without that mark.
inline std::string reason(const std::string& setup_error) {
  return setup_error.rfind(kUnavailable, 0) == 0 ? setup_error.substr(kUnavailable.size()) : setup_error;
}

}  // namespace harness

// The filters' rows name the system calls of x86-64 and arm64, the machines
// the suite runs on natively; under the emulator no filter of this
// machine's would see the launcher's calls.
#if defined(__x86_64__) || defined(__aarch64__)
#define FILTER_ROWS 1
#else
#define FILTER_ROWS 0
#endif

#define SKIP_OR_FAIL(why)                                        \
  do {                                                           \
    if (harness::in_ci()) {                                      \
      FAIL() << "cannot run, and CI runs every test: " << (why); \
    }                                                            \
    GTEST_SKIP() << (why);                                       \
  } while (false)

// A test that cannot mean anything under the emulator skips there, in CI too:
// that is a property of the build, not of the machine.
#define SKIP_IF_EMULATED(why)                                      \
  do {                                                             \
    if (harness::kEmulated) {                                      \
      GTEST_SKIP() << "meaningless under the emulator: " << (why); \
    }                                                              \
  } while (false)

// A setup in the child that the machine could not make: skips, or fails in CI.
#define SKIP_IF_UNAVAILABLE(run)                                \
  if ((run).setup_error.rfind(harness::kUnavailable, 0) == 0) { \
    SKIP_OR_FAIL(harness::reason((run).setup_error));           \
  }                                                             \
  ASSERT_EQ((run).setup_error, "")

// Where no filter rows are written for this machine (see FILTER_ROWS).
#define SKIP_WITHOUT_FILTER_ROWS()                                                                 \
  if (!FILTER_ROWS) {                                                                              \
    GTEST_SKIP() << "the filter rows and the stand-in without a C library are written for x86-64 " \
                    "and arm64 only";                                                              \
  }

// A filter on the launcher's calls: rows for this machine, and no emulator,
// whose own calls a filter of this machine's would see instead.
#define SKIP_WITHOUT_FILTERS() \
  SKIP_WITHOUT_FILTER_ROWS();  \
  SKIP_IF_EMULATED("a filter of this machine's would see the emulator's calls, not the launcher's")

// A machine-wide binfmt_misc rule without the credentials flag (Debian's)
// takes the ids from the emulator, not from the file: setuid and file
// capabilities have no effect there.
#define SKIP_IF_IDS_IGNORED()                                                                       \
  if (const char* how = std::getenv("QUORVANE_EMULATION");                                          \
      how != nullptr && std::strcmp(how, "machine-wide-without-credentials") == 0) {                \
    SKIP_OR_FAIL("the machine-wide binfmt_misc rule for the emulator has no credentials flag (C)"); \
  }
