// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The hand-over: the application replaces the launcher with the process as
// the caller left it, and its end is the caller's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "skips.h"

using namespace harness;

namespace {

unsigned long long bits(const std::vector<int>& signals) {
  unsigned long long set = 0;
  for (const int sig : signals) {
    set |= 1ULL << (sig - 1);
  }
  return set;
}

std::string status_mask(unsigned long long set) {
  char text[32];
  std::snprintf(text, sizeof text, "\t%016llx", set);
  return text;
}

struct HandoverCase {
  const char* how;
  std::vector<int> ignored;
  std::vector<int> blocked;
};

const Strings kHandoverEnv = {
    "A=1",        "EMPTY=", "NOEQUALS", "MULTI=line\nbreak", "PATH=/nowhere", "LD_LIBRARY_PATH=/nonexistent",
    "A=duplicate"};

// Starts the launcher in "app dir" from another directory "work here", with
// an inheritable descriptor 7, kHandoverEnv and each case's signal state,
// and hands what the application reported to `check`.
void each_handover(const std::function<void(const HandoverCase&, const Report&)>& check) {
  TempDir root;
  const int app = make_dir(root, "app dir");
  ASSERT_EQ(mkdirat(root.fd(), "work here", 0755), 0);
  put_launcher(app);
  close(app);
  const std::string dir = root.path() + "/app dir";
  const std::string cwd = root.path() + "/work here";
  const HandoverCase cases[] = {
      // What a supervisor or a shell pipeline may leave behind.
      {"some signals ignored and blocked", {SIGUSR2, SIGPIPE}, {SIGUSR1, SIGTERM}},
      // A launcher that ignored SIGPIPE itself, or blocked anything, shows here.
      {"every signal in its default state", {}, {}},
  };
  for (const HandoverCase& c : cases) {
    SCOPED_TRACE(c.how);
    const Result run = launch(dir + "/launcher", {"launcher", "rel/arg"}, kHandoverEnv, [&]() -> std::string {
      if (std::string why = default_signals(); !why.empty()) {
        return why;
      }
      sigset_t blocked;
      sigemptyset(&blocked);
      for (const int sig : c.blocked) {
        sigaddset(&blocked, sig);
      }
      for (const int sig : c.ignored) {
        std::signal(sig, SIG_IGN);
      }
      const int seven = open("/dev/null", O_RDONLY);  // inheritable on purpose
      if (sigprocmask(SIG_SETMASK, &blocked, nullptr) != 0 || seven < 0 || dup2(seven, 7) != 7 ||
          close(seven) != 0 || chdir(cwd.c_str()) != 0) {
        return "setup failed";
      }
      return "";
    });
    ASSERT_EQ(run.setup_error, "");
    ASSERT_TRUE(run.exited_with(0)) << run.err;
    EXPECT_EQ(run.err, "");
    const auto report = parse_report(run.out);
    ASSERT_TRUE(report.has_value()) << run.out;
    EXPECT_EQ(report->argv, expected_argv(dir, {"rel/arg"}));
    EXPECT_EQ(report->pid, run.pid) << "the launcher must replace itself, not start a child";
    EXPECT_EQ(report->ppid, getpid());
    EXPECT_EQ(report->cwd, cwd);
    check(c, *report);
  }
}

TEST(Handover, TheApplicationInheritsTheProcessUntouched) {
  // The descriptors are the caller's, and none of the launcher's own.
  each_handover([](const HandoverCase&, const Report& r) { EXPECT_EQ(r.fds, " 0 1 2 7"); });
}

TEST(Handover, TheApplicationInheritsTheEnvironmentAndSignalsUntouched) {
  SKIP_IF_EMULATED(
      "qemu-user merges duplicate environment entries, drops those without '=', "
      "and keeps signal state of its own");
  each_handover([](const HandoverCase& c, const Report& r) {
    EXPECT_EQ(r.envp, kHandoverEnv);
    EXPECT_EQ(r.sigblk, status_mask(bits(c.blocked)));
    EXPECT_EQ(r.sigign, status_mask(bits(c.ignored)));
  });
}

TEST(Handover, UnderValgrindNoDescriptorOfTheLaunchersReachesTheApplication) {
  SKIP_IF_EMULATED("valgrind would run the emulator, not the launcher");
  // valgrind answers an open of /proc/self/exe with a descriptor that has
  // lost close-on-exec: a launcher that leaves it to close at exec hands it on.
  std::string valgrind;
  const char* path = std::getenv("PATH");
  for (std::string dirs = path != nullptr ? path : "/usr/bin:/bin"; valgrind.empty() && !dirs.empty();) {
    const size_t colon = dirs.find(':');
    const std::string candidate = dirs.substr(0, colon) + "/valgrind";
    if (access(candidate.c_str(), X_OK) == 0) {
      valgrind = candidate;
    }
    dirs = colon == std::string::npos ? "" : dirs.substr(colon + 1);
  }
  if (valgrind.empty()) {
    SKIP_OR_FAIL("needs valgrind (Debian's valgrind) in PATH");
  }
  // A launcher whose name ends as the kernel marks a deleted file's is asked
  // by descriptor.
  for (const char* name : {"launcher", "launcher (deleted)"}) {
    SCOPED_TRACE(name);
    Install in;
    ASSERT_EQ(renameat(in.tmp.fd(), "launcher", in.tmp.fd(), name), 0);
    const Result run =
        launch(valgrind, {"valgrind", "-q", "--tool=none", in.tmp.path() + "/" + name, "a"}, {});
    // A valgrind that cannot read the file's debug information (3.19 and
    // Clang 14's DWARF 5) gives up before it runs anything: the build's
    // doing, not the launcher's.
    if (run.err.find("Valgrind: debuginfo reader:") != std::string::npos ||
        run.err.find("Possibly corrupted debuginfo file") != std::string::npos) {
      GTEST_SKIP() << "this valgrind cannot read the debug information this compiler wrote: "
                   << run.err.substr(0, run.err.find('\n'));
    }
    expect_started(run, expected_argv(in.tmp.path(), {"a"}));
    const auto report = parse_report(run.out);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->fds, " 0 1 2");
  }
}

TEST(Handover, TheApplicationsEndReachesTheCaller) {
  Install in;
  struct Case {
    const char* control;
    int value;
    bool by_signal;
  } cases[] = {{"FIXTURE_EXIT", 0, false},        {"FIXTURE_EXIT", 1, false},
               {"FIXTURE_EXIT", 2, false},        {"FIXTURE_EXIT", 127, false},
               {"FIXTURE_EXIT", 255, false},      {"FIXTURE_SIGNAL", SIGTERM, true},
               {"FIXTURE_SIGNAL", SIGKILL, true}, {"FIXTURE_SIGNAL", SIGSEGV, true}};
  for (const Case& c : cases) {
    const std::string env = std::string(c.control) + "=" + std::to_string(c.value);
    SCOPED_TRACE(env);
    const Result run = launch(in.launcher, {"launcher"}, {env});
    ASSERT_TRUE(parse_report(run.out).has_value()) << run.out;
    // The emulator says so when the program it runs dies of a signal.
    const bool emulator_speaks =
        kEmulated && c.by_signal && run.err.rfind("qemu: uncaught target signal ", 0) == 0;
    EXPECT_TRUE(run.err.empty() || emulator_speaks) << run.err;
    if (c.by_signal) {
      EXPECT_TRUE(run.killed_by(c.value)) << "status " << run.status;
    } else {
      EXPECT_TRUE(run.exited_with(c.value)) << "status " << run.status;
    }
  }
}

}  // namespace
