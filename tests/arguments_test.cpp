// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The vector: the application receives its path, the two switches and every
// argument the launcher was given, unchanged and in order.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "skips.h"

using namespace harness;

namespace {

struct ArgCase {
  const char* name;
  Strings args;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

class Arguments : public testing::TestWithParam<ArgCase> {};

TEST_P(Arguments, ReachTheApplicationUnchangedBehindTheSwitches) {
  Install in;
  Strings argv = {"argument zero is never read"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  expect_started(launch(in.launcher, argv), expected_argv(in.tmp.path(), GetParam().args));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    testing::Values(ArgCase{"none", {}}, ArgCase{"empty_strings", {"", "", "x", ""}},
                    ArgCase{"blanks", {"two words", " lead", "trail ", " "}},
                    ArgCase{"newlines_and_tabs", {"line\nbreak", "\n", "tab\there", "cr\r"}},
                    ArgCase{"non_utf8_bytes", {"\xff\xfe", "caf\xc3\xa9", "\x80", "\x1b[31m"}},
                    ArgCase{"fixed_switches_repeated",
                            {"--no-sandbox", "--class=quorvane", "--class=other", "--sandbox"}},
                    // A round of the switches, then one switch alone: the
                    // loop check must stop at the last argument.
                    ArgCase{"switches_cut_short", {"--no-sandbox", "--class=quorvane", "--no-sandbox"}},
                    ArgCase{"option_like", {"-h", "--help", "--", "--version", "-", "-v"}},
                    ArgCase{"shell_characters", {"*", "$HOME", "a;b", "'q'", "\"dq\"", "`id`", "a|b"}},
                    ArgCase{"relative_paths", {"./file", "../up", "~/home", "file name.txt"}}),
    [](const testing::TestParamInfo<ArgCase>& info) { return std::string(info.param.name); });

TEST(Arguments, ArgumentCountZeroGivesTheFixedEntriesOnly) {
  // Kernels since 5.18 start such a program with one empty argument 0; either
  // way nothing of the launcher's own vector may reach the application.
  Install in;
  expect_started(launch(in.launcher, {}), expected_argv(in.tmp.path(), {}));
}

TEST(Arguments, AVeryLongVectorPassesWhole) {
  Install in;
  Strings args;
  for (int i = 0; i < 200000; ++i) {
    args.push_back(std::to_string(i));
  }
  Strings argv = {"launcher"};
  argv.insert(argv.end(), args.begin(), args.end());
  expect_started(launch(in.launcher, argv, {}, [] { return set_limit(RLIMIT_STACK, 64 << 20); }),
                 expected_argv(in.tmp.path(), args));
}

}  // namespace
