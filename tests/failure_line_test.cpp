// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Black-box tests: a copy of the built launcher is started as a real process
// beside a stand-in application, and what comes out is compared byte for byte.
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "harness.h"
#include "launcher_cases.h"

using namespace harness;

namespace {

const std::string kLauncher = LAUNCHER_PATH;
const std::string kFixture = FIXTURE_PATH;
const std::string kBare = BARE_APP_PATH;

// Puts a copy of the launcher into the directory `dirfd` and, unless told
// otherwise, the stand-in application beside it as ".quorvane".
void put_launcher(int dirfd, bool with_app = true) {
  copy_file(kLauncher, dirfd, "launcher", 0755);
  if (with_app) {
    copy_file(kFixture, dirfd, ".quorvane", 0755);
  }
}

// A new directory `name` in `root`, open for the *at calls; closed by the caller.
int make_dir(const TempDir& root, const std::string& name) {
  if (mkdirat(root.fd(), name.c_str(), 0755) != 0) {
    return -1;
  }
  return openat(root.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

struct Install {
  TempDir tmp;
  std::string launcher = tmp.path() + "/launcher";
  explicit Install(bool with_app = true) { put_launcher(tmp.fd(), with_app); }
  // Under `base` instead of the build tree's scratch directory.
  explicit Install(const std::string& base) : tmp(base) { put_launcher(tmp.fd()); }
};

// --- The argument vector -----------------------------------------------------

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

// --- Finding the application -------------------------------------------------

TEST(Location, TheApplicationIsLookedForBesideTheRealFile) {
  TempDir root;
  const int app = make_dir(root, "app");
  const int elsewhere = make_dir(root, "elsewhere");
  ASSERT_GE(app, 0);
  ASSERT_GE(elsewhere, 0);
  put_launcher(app);
  // A decoy beside the links: starting it would show in argument 0.
  copy_file(kFixture, elsewhere, ".quorvane", 0755);
  ASSERT_EQ(symlinkat("../app/launcher", elsewhere, "link"), 0);
  ASSERT_EQ(symlinkat("link", elsewhere, "link-to-link"), 0);
  close(app);
  close(elsewhere);

  const std::string dir = root.path() + "/app";
  struct Case {
    const char* how;
    std::string cwd;
    std::string path;
  } cases[] = {
      {"absolute path", "/", dir + "/launcher"},
      {"relative path", root.path(), "app/launcher"},
      {"symbolic link in another directory", "/", root.path() + "/elsewhere/link"},
      {"chain of links, relative", root.path() + "/elsewhere", "./link-to-link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const Result run = launch(c.path, {"/usr/bin/a-lie", "x"}, {}, [&]() -> std::string {
      return chdir(c.cwd.c_str()) == 0 ? "" : "chdir failed";
    });
    ASSERT_EQ(run.setup_error, "");
    expect_started(run, expected_argv(dir, {"x"}));
  }
}

TEST(Location, ALauncherInTheRootDirectoryNeedsNoLibrary) {
  SKIP_IF_EMULATED("the emulator is itself a program with shared libraries");
  SKIP_IF_SANITIZED("it needs the loader and libraries");
  // The new root holds the launcher, the application and a view of /proc:
  // no loader and no library, so a dynamic file could not start here. Root
  // may change the root directory, and so may anyone inside a user namespace.
  TempDir root;
  put_launcher(root.fd());
  ASSERT_EQ(mkdirat(root.fd(), "proc", 0555), 0);
  const std::string proc = root.path() + "/proc";
  const Result run = launch("/launcher", {"launcher", "arg"}, {}, [&]() -> std::string {
    if (std::string why = private_mounts(); !why.empty()) {
      return why;
    }
    if (mount("/proc", proc.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      return kUnavailable + "cannot bind /proc: " + std::strerror(errno);
    }
    if (chroot(root.path().c_str()) != 0) {
      return kUnavailable + "cannot change the root directory: " + std::strerror(errno);
    }
    return chdir("/") == 0 ? "" : "chdir failed";
  });
  SKIP_IF_UNAVAILABLE(run);
  expect_started(run, {"//.quorvane", "--no-sandbox", "--class=quorvane", "arg"});
}

TEST(Location, ALongLauncherNameLeavesNoTailInTheTargetsName) {
  // A name copied over the launcher's without its closing null would keep
  // the rest of a name longer than nine bytes: .quorvane followed by it.
  Install in;
  const std::string name = "launcher-with-a-long-name";
  copy_file(kLauncher, in.tmp.fd(), name, 0755);
  copy_file(kFixture, in.tmp.fd(), ".quorvane" + name.substr(9), 0755);
  expect_started(launch(in.tmp.path() + "/" + name, {name, "x"}), expected_argv(in.tmp.path(), {"x"}));
}

// --- The hand-over -----------------------------------------------------------

// Every signal to its default disposition and unblocked. Through the kernel
// directly: the C library refuses to touch its two internal signals, which
// build tools such as ninja leave ignored for everything they start.
std::string default_signals() {
  for (int sig = 1; sig <= 64; ++sig) {
    const unsigned long dfl[4] = {};  // SIG_DFL, no flags, no restorer, empty mask
    if (sig != SIGKILL && sig != SIGSTOP && syscall(SYS_rt_sigaction, sig, dfl, nullptr, 8) != 0) {
      return "rt_sigaction " + std::to_string(sig) + ": " + std::strerror(errno);
    }
  }
  const unsigned long none = 0;
  return syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, 8) == 0 ? "" : "rt_sigprocmask failed";
}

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
  ASSERT_GE(app, 0);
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
  SKIP_IF_SANITIZED("valgrind cannot run its run-time");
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

// --- A target that is the launcher, a changed identity -----------------------

TEST(Refusals, ATargetThatIsTheLauncherItselfIsNeverStarted) {
  struct Case {
    const char* how;
    std::function<void(const TempDir&)> make;
  } cases[] = {
      {"symbolic link", [](const TempDir& t) { ASSERT_EQ(symlinkat("launcher", t.fd(), ".quorvane"), 0); }},
      {"chain of links, one absolute",
       [](const TempDir& t) {
         ASSERT_EQ(symlinkat((t.path() + "/launcher").c_str(), t.fd(), "via"), 0);
         ASSERT_EQ(symlinkat("via", t.fd(), ".quorvane"), 0);
       }},
      {"hard link",
       [](const TempDir& t) { ASSERT_EQ(linkat(t.fd(), "launcher", t.fd(), ".quorvane", 0), 0); }},
      // A copy is another file and is started; it then stops at itself.
      {"copy", [](const TempDir& t) { copy_file(kLauncher, t.fd(), ".quorvane", 0755); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Install in(false);
    c.make(in.tmp);
    expect_failure(launch(in.launcher, {"launcher", "a"}, {}, bounded), 127,
                   start_failure(in.tmp.path(), "Too many levels of symbolic links"));
  }
}

TEST(Refusals, ALauncherStartedThroughAnotherCopyStartsItsOwnApplication) {
  // first/.quorvane leads to a copy of the launcher in second, which starts
  // the application beside itself: two files, so no loop.
  TempDir root;
  const int first = make_dir(root, "first");
  const int second = make_dir(root, "second");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  put_launcher(first, false);
  put_launcher(second);
  ASSERT_EQ(symlinkat("../second/launcher", first, ".quorvane"), 0);
  close(first);
  close(second);
  expect_started(launch(root.path() + "/first/launcher", {"launcher", "x"}),
                 expected_argv(root.path() + "/second", {"--no-sandbox", "--class=quorvane", "x"}));
}

constexpr uid_t kNobody = 65534;

// In the child: drops every id to nobody's.
std::string become_nobody() {
  if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
      setresuid(kNobody, kNobody, kNobody) != 0) {
    return kUnavailable + "cannot become nobody (root outside a user namespace can): " + std::strerror(errno);
  }
  return "";
}

// The tests that start the launcher as nobody need a place nobody can reach
// and execute files in: the build tree's scratch directory where every
// directory above it lets others pass, else TMPDIR, /tmp or /var/tmp (a
// TMPDIR of mode 700, as libpam-tmpdir makes, is no such place). Returns
// the first where a copy of true, started as nobody, runs; "" and `why`
// when there is none.
std::string place_for_nobody(std::string& why) {
  const char* tmpdir = std::getenv("TMPDIR");
  why = "no directory where nobody can start a file (tried";
  for (const std::string& base : {std::string(SCRATCH_DIR), std::string(tmpdir != nullptr ? tmpdir : ""),
                                  std::string("/tmp"), std::string("/var/tmp")}) {
    if (base.empty() || access(base.c_str(), W_OK) != 0) {
      continue;
    }
    TempDir dir(base);
    copy_file("/bin/true", dir.fd(), "true", 0755);
    if (chmod(dir.path().c_str(), 0755) != 0) {
      continue;
    }
    const Result run = launch(dir.path() + "/true", {"true"}, {}, become_nobody);
    if (run.exited_with(0)) {
      return base;
    }
    if (run.setup_error.find("cannot become nobody") != std::string::npos) {
      why = reason(run.setup_error);  // no place helps a caller who cannot switch at all
      return "";
    }
    why += " " + base + (run.setup_error.empty() ? "" : ": " + reason(run.setup_error)) + ";";
  }
  why += ")";
  return "";
}

// Root as the kernel grants it, not as a library reports it: under fakeroot
// getuid() says 0, yet no file becomes setuid or gains a capability. A copy
// of cat in `dir` that `grant` made privileged, started (as nobody where
// `as_nobody`), must show `want` in its /proc/self/status; "" when it
// does, else why not.
std::string privilege_takes_effect(const TempDir& dir, const std::function<int(const char*)>& grant,
                                   bool as_nobody, const std::string& want) {
  copy_file("/bin/cat", dir.fd(), "probe", 0755);
  const std::string probe = dir.path() + "/probe";
  if (grant(probe.c_str()) != 0) {
    return std::string("cannot make a file privileged: ") + std::strerror(errno);
  }
  const Result run =
      launch(probe, {"cat", "/proc/self/status"}, {}, [&] { return as_nobody ? become_nobody() : ""; });
  unlinkat(dir.fd(), "probe", 0);
  if (run.exited_with(0) && run.out.find("\n" + want + "\n") != std::string::npos) {
    return "";
  }
  return "a file made privileged does not start with " + want +
         " (not real root: fakeroot, or a nosuid mount)";
}

// A machine-wide binfmt_misc rule without the credentials flag (Debian's)
// takes the ids from the emulator, not from the file: setuid and file
// capabilities have no effect there.
#define SKIP_IF_IDS_IGNORED()                                                                       \
  if (const char* how = std::getenv("QUORVANE_EMULATION");                                          \
      how != nullptr && std::strcmp(how, "machine-wide-without-credentials") == 0) {                \
    SKIP_OR_FAIL("the machine-wide binfmt_misc rule for the emulator has no credentials flag (C)"); \
  }

TEST(Refusals, AChangedIdentityStartsNothing) {
  SKIP_IF_IDS_IGNORED();
  struct Case {
    const char* how;
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool as_nobody;  // started by another user than root
    const char* error;
  } cases[] = {
      {"setuid root, started by another user", 04755, 0, 0, true, "Operation not permitted"},
      {"setuid to another user, started by root", 04755, kNobody, 0, false, "Operation not permitted"},
      {"setgid to another group", 02755, 0, kNobody, false, "Operation not permitted"},
      {"setuid root, started by root: the ids are equal", 04755, 0, 0, false, nullptr},
  };
  std::string why;
  const std::string base = place_for_nobody(why);
  if (base.empty()) {
    SKIP_OR_FAIL(why);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Install in(base);
    const std::string file = in.launcher;
    why = privilege_takes_effect(
        in.tmp, [](const char* f) { return chown(f, kNobody, kNobody) != 0 ? -1 : chmod(f, 04755); }, false,
        "Uid:\t" + std::to_string(getuid()) + "\t65534\t65534\t65534");
    if (!why.empty()) {
      SKIP_OR_FAIL("needs root and a file system that honours setuid files: " + why);
    }
    if (chown(file.c_str(), c.owner, c.group) != 0 || chmod(file.c_str(), c.mode) != 0 ||
        chmod(in.tmp.path().c_str(), 0755) != 0) {
      FAIL() << "cannot make the launcher " << c.how << ": " << std::strerror(errno);
    }
    const Result run =
        launch(file, {"launcher", "a"}, {}, [&] { return c.as_nobody ? become_nobody() : ""; });
    SKIP_IF_UNAVAILABLE(run);
    if (c.error == nullptr) {
      expect_started(run, expected_argv(in.tmp.path(), {"a"}));
    } else {
      expect_failure(run, 127, start_failure(in.tmp.path(), c.error));
    }
  }
}

TEST(Refusals, ASecureStartWithEqualIdsStartsWithTheEnvironmentTheCLibraryCleaned) {
  // File capabilities make a secure start without changing the ids: the
  // launcher starts, and the C library has taken the variables that are
  // unsafe in such a start out of the environment before main().
  SKIP_IF_IDS_IGNORED();
  std::string why;
  const std::string base = place_for_nobody(why);
  if (base.empty()) {
    SKIP_OR_FAIL(why);
  }
  Install in(base);
  // The extended attribute of a file capability (revision 2), effective,
  // with CAP_NET_BIND_SERVICE permitted.
  const uint32_t capability[5] = {0x02000001, 1U << 10, 0, 0, 0};
  const auto give = [&](const char* f) {
    return setxattr(f, "security.capability", capability, sizeof capability, 0);
  };
  if (chmod(in.tmp.path().c_str(), 0755) != 0) {
    FAIL() << "chmod " << in.tmp.path() << ": " << std::strerror(errno);
  }
  why = privilege_takes_effect(in.tmp, give, true, "CapEff:\t0000000000000400");
  if (!why.empty()) {
    SKIP_OR_FAIL("needs root to give a file capabilities: " + why);
  }
  if (give(in.launcher.c_str()) != 0) {
    FAIL() << "cannot give the launcher file capabilities: " << std::strerror(errno);
  }
  const Result run =
      launch(in.launcher, {"launcher", "a"}, {"A=1", "LD_LIBRARY_PATH=/x", "TMPDIR=/y"}, become_nobody);
  SKIP_IF_UNAVAILABLE(run);
  expect_started(run, expected_argv(in.tmp.path(), {"a"}));
  const auto report = parse_report(run.out);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->envp, Strings{"A=1"});
}

// --- Failing closed ------------------------------------------------------------

// Where no filter rows are written for this machine (see launcher_cases.h),
// or the stand-in without a C library is not built.
#define SKIP_WITHOUT_FILTER_ROWS()                                                                 \
  if (!FILTER_ROWS) {                                                                              \
    GTEST_SKIP() << "the filter rows and the stand-in without a C library are written for x86-64 " \
                    "and arm64 only";                                                              \
  }                                                                                                \
  SKIP_WITHOUT_BARE_APP(kBare, "")

TEST(Roads, TheOrdinaryStartHandsOverBeforeTheCLibraryStarts) {
  SKIP_WITHOUT_FILTER_ROWS();
#if FILTER_ROWS
  SKIP_IF_EMULATED("a filter of this machine's would see the emulator's calls, not the launcher's");
  // The C library's start-up always makes set_tid_address, the early start
  // and the stand-in never do: with it fatal, only an early start starts.
  Install in(false);
  copy_file(kBare, in.tmp.fd(), ".quorvane", 0755);
  const Result run = launch(in.launcher, {"launcher", "a"}, {},
                            [] { return filter(SYS_set_tid_address, SECCOMP_RET_KILL_PROCESS); });
  SKIP_IF_UNAVAILABLE(run);
  if (FAST_START) {
    EXPECT_TRUE(run.exited_with(0)) << "status " << run.status << "; the early start was not taken";
    EXPECT_EQ(run.out, bare_output(in.tmp.path(), {"a"}));
  } else {
    // Built without the early start, the launcher's own C library dies there.
    EXPECT_TRUE(run.killed_by(SIGSYS)) << "status " << run.status;
    EXPECT_EQ(run.out, "");
  }
#endif
}

// What a start under a filter ends in.
enum class Outcome {
  kStarts,     // the application runs
  kLoop,       // refused as a loop: 127, "Too many levels of symbolic links"
  kError127,   // refused or failed with the filter's error: 127
  kReadlink1,  // "readlink /proc/self/exe" and the filter's error: 1
};

TEST(Refusals, UnderAFilterThatDeniesOneCallBothRoadsFailClosed) {
  SKIP_WITHOUT_FILTER_ROWS();
#if FILTER_ROWS
  SKIP_IF_EMULATED("a filter of this machine's would see the emulator's calls, not the launcher's");
  SKIP_IF_SANITIZED("its run-time makes these calls itself before main()");
  struct Case {
    const char* call;
    long nr;
    long flags;      // -1: any
    Outcome itself;  // when .quorvane is the launcher: a skipped check would loop
    Outcome app;     // when it is an application
  } cases[] = {
#if defined(SYS_readlink)
    {"readlink", SYS_readlink, -1, Outcome::kReadlink1, Outcome::kReadlink1},
    // Not the C library's call for readlink() here, but a filter written
    // for another machine may deny it alone.
    {"readlinkat", SYS_readlinkat, -1, Outcome::kLoop, Outcome::kStarts},
#else
    {"readlinkat", SYS_readlinkat, -1, Outcome::kReadlink1, Outcome::kReadlink1},
#endif
    // stat() and fstat(): no means is left to tell.
    {"newfstatat", SYS_newfstatat, -1, Outcome::kError127, Outcome::kError127},
    // The fstat, open and close of /proc/self/exe: made only where the
    // launcher's own path leads nowhere; here its stat tells.
    {"newfstatat of a descriptor", SYS_newfstatat, AT_EMPTY_PATH, Outcome::kLoop, Outcome::kStarts},
    {"openat", SYS_openat, -1, Outcome::kLoop, Outcome::kStarts},
    {"close", SYS_close, -1, Outcome::kLoop, Outcome::kStarts},
    {"prlimit64", SYS_prlimit64, -1, Outcome::kLoop, Outcome::kStarts},
    {"execve", SYS_execve, -1, Outcome::kLoop, Outcome::kError127},
    // The C library never makes it for these steps; kernels before 4.11
    // and some container profiles have none.
    {"statx", SYS_statx, -1, Outcome::kLoop, Outcome::kStarts},
  };
  for (const Case& c : cases) {
    for (const int err : {EPERM, ENOSYS}) {
      for (const bool itself : {true, false}) {
        SCOPED_TRACE(std::string(c.call) + " denied with " + std::strerror(err) +
                     (itself ? ", .quorvane is the launcher" : ", an application"));
        Install in(false);
        if (itself) {
          ASSERT_EQ(symlinkat("launcher", in.tmp.fd(), ".quorvane"), 0);
        } else {
          copy_file(kBare, in.tmp.fd(), ".quorvane", 0755);
        }
        const Result run =
            launch_at(AT_FDCWD, in.launcher, {"launcher", "a"}, both(bounded, [&] {
                        return filter(c.nr, SECCOMP_RET_ERRNO | static_cast<unsigned>(err), c.flags);
                      }));
        SKIP_IF_UNAVAILABLE(run);
        switch (itself ? c.itself : c.app) {
          case Outcome::kStarts:
            EXPECT_TRUE(run.exited_with(0)) << "status " << run.status << ", stderr: " << run.err;
            EXPECT_EQ(run.out, bare_output(in.tmp.path(), {"a"}));
            EXPECT_EQ(run.err, "");
            break;
          case Outcome::kLoop:
            expect_failure(run, 127, start_failure(in.tmp.path(), "Too many levels of symbolic links"));
            break;
          case Outcome::kError127:
            expect_failure(run, 127, start_failure(in.tmp.path(), std::strerror(err)));
            break;
          case Outcome::kReadlink1:
            expect_failure(run, 1,
                           std::string("[launcher] readlink /proc/self/exe: ") + std::strerror(err) + "\n");
            break;
        }
      }
    }
  }
#endif
}

TEST(Refusals, AtTheDescriptorLimitTheLoopCheckStillDecides) {
  SKIP_WITHOUT_FILTER_ROWS();
#if FILTER_ROWS
  SKIP_IF_EMULATED("the limit would bind the emulator, which opens files of its own");
  SKIP_IF_SANITIZED("the loader needs descriptors for its libraries");
  // With 0, 1 and 2 open and a limit of 3, every open fails with EMFILE.
  struct Case {
    const char* how;
    rlim_t limit;
    bool itself;        // .quorvane is a hard link to the launcher
    bool deleted;       // the launcher's own name is gone before it starts
    const char* error;  // nullptr: the application starts
  } cases[] = {
      {"an application, no descriptor to spare", 3, false, false, nullptr},
      {"the launcher itself, no descriptor to spare", 3, true, false, "Too many levels of symbolic links"},
      // Neither the open nor the path the kernel reports can tell: refused
      // with the error of the path's stat.
      {"the launcher itself, deleted since it started, no descriptor to spare", 3, true, true,
       "No such file or directory"},
      // The one descriptor is free for main() only if the early start closed its own.
      {"the launcher itself, deleted since it started, one descriptor to spare", 4, true, true,
       "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Install in(false);
    if (c.itself) {
      ASSERT_EQ(linkat(in.tmp.fd(), "launcher", in.tmp.fd(), ".quorvane", 0), 0);
    } else {
      copy_file(kBare, in.tmp.fd(), ".quorvane", 0755);
    }
    int file = -1;
    Strings argv = {"launcher", "a"};
    std::vector<char*> args = c_vector(argv);
    char* no_env[] = {nullptr};
    const Result run = spawn([&] { execveat(file, "", args.data(), no_env, AT_EMPTY_PATH); },
                             both(bounded, [&]() -> std::string {
                               file = open(in.launcher.c_str(), O_PATH | O_CLOEXEC);
                               if (file < 0 || (c.deleted && unlink(in.launcher.c_str()) != 0)) {
                                 return std::string("open or unlink: ") + std::strerror(errno);
                               }
                               return set_limit(RLIMIT_NOFILE, c.limit);
                             }));
    SKIP_IF_UNAVAILABLE(run);
    if (c.error == nullptr) {
      EXPECT_TRUE(run.exited_with(0)) << "status " << run.status << ", stderr: " << run.err;
      EXPECT_EQ(run.out, bare_output(in.tmp.path(), {"a"}));
    } else {
      expect_failure(run, 127, start_failure(in.tmp.path(), c.error));
    }
  }
#endif
}

// --- Failures ----------------------------------------------------------------

TEST(Failures, AFailedStartNamesTheTargetAndExits127) {
  struct Case {
    const char* what;
    std::function<void(int)> make;
    const char* error;
  } cases[] = {
      {"missing", [](int) {}, "No such file or directory"},
      {"not executable", [](int d) { copy_file(kFixture, d, ".quorvane", 0644); }, "Permission denied"},
      {"not an executable format",
       [](int d) { write_file(d, ".quorvane", "plain text, no interpreter line\n", 0755); },
       "Exec format error"},
      {"a directory", [](int d) { ASSERT_EQ(mkdirat(d, ".quorvane", 0755), 0); }, "Permission denied"},
      {"a dangling link", [](int d) { ASSERT_EQ(symlinkat("gone", d, ".quorvane"), 0); },
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install in(false);
    c.make(in.tmp.fd());
    const Result run = launch(in.launcher, {"launcher", "a"});
    ASSERT_EQ(run.setup_error, "");
    expect_failure(run, 127, start_failure(in.tmp.path(), c.error));
  }
}

// The ELF machine of a file no machine here can run: IA-64, for which
// qemu-user has no emulator, so that even machine-wide rules for every
// emulator (Debian's qemu-user-binfmt) leave it to the kernel to refuse.
constexpr unsigned kForeignMachine = EM_IA_64;

// Whether a binfmt_misc rule hands ELF files of `machine` to an emulator.
bool emulator_runs(unsigned machine) {
  // e_type and e_machine as the rule's magic holds them, in either byte order.
  char little[16];
  char big[16];
  std::snprintf(little, sizeof little, "%02x%02x%02x%02x", ET_EXEC, 0, machine & 0xff, machine >> 8);
  std::snprintf(big, sizeof big, "%02x%02x%02x%02x", 0, ET_EXEC, machine >> 8, machine & 0xff);
  DIR* d = opendir("/proc/sys/fs/binfmt_misc");
  bool found = false;
  while (d != nullptr && !found) {
    const dirent* e = readdir(d);
    if (e == nullptr) {
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == "register" || name == "status") {
      continue;
    }
    const std::string rule = read_file("/proc/sys/fs/binfmt_misc/" + name);
    found = rule.rfind("enabled\n", 0) == 0 && rule.find("magic 7f454c46") != std::string::npos &&
            (rule.find(little) != std::string::npos || rule.find(big) != std::string::npos);
  }
  if (d != nullptr) {
    closedir(d);
  }
  return found;
}

TEST(Failures, AnApplicationForAnotherMachineIsNotStarted) {
  if (emulator_runs(kForeignMachine)) {
    SKIP_OR_FAIL("this machine hands ELF files of machine " + std::to_string(kForeignMachine) +
                 " to an emulator (binfmt_misc), so it can run them");
  }
  Install in(false);
  std::string app = read_file(kFixture);
  ASSERT_GT(app.size(), 20U);
  const bool big = app[EI_DATA] == ELFDATA2MSB;  // e_machine in the file's byte order
  app[big ? 19 : 18] = static_cast<char>(kForeignMachine & 0xff);
  app[big ? 18 : 19] = static_cast<char>(kForeignMachine >> 8);
  write_file(in.tmp.fd(), ".quorvane", app, 0755);
  expect_failure(launch(in.launcher, {"launcher", "a"}), 127,
                 start_failure(in.tmp.path(), "Exec format error"));
}

TEST(Failures, AnArgumentListTooLongForTheApplicationExits127) {
  Install in;
  // Padding in strings below the kernel's limit for one argument.
  auto start_with = [&](size_t padding) {
    Strings argv = {"launcher"};
    for (; padding > 0; padding -= std::min<size_t>(padding, 60000)) {
      argv.emplace_back(std::min<size_t>(padding, 60000) - 1, 'x');
    }
    // With this stack limit the kernel allows its floor of 128 KiB of arguments.
    return launch(in.launcher, argv, {}, [] { return set_limit(RLIMIT_STACK, 512 << 10); });
  };
  // The most padding with which the launcher itself still starts leaves no
  // room for the switches it adds.
  size_t fits = 0;
  size_t too_much = 256 << 10;
  ASSERT_FALSE(start_with(too_much).setup_error.empty());
  while (too_much - fits > 1) {
    const size_t mid = (fits + too_much) / 2;
    (start_with(mid).setup_error.empty() ? fits : too_much) = mid;
  }
  const Result run = start_with(fits);
  SKIP_IF_UNAVAILABLE(run);
  expect_failure(run, 127, start_failure(in.tmp.path(), "Argument list too long"));
}

TEST(Failures, WithoutProcTheLauncherExits1) {
  SKIP_IF_EMULATED("qemu-user answers /proc/self/exe itself");
  SKIP_IF_SANITIZED("its run-time warns first that it cannot read /proc/self/exe");
  Install in;
  const Result run = launch(in.launcher, {"launcher"}, {}, []() -> std::string {
    if (std::string why = private_mounts(); !why.empty()) {
      return why;
    }
    if (mount("none", "/proc", "tmpfs", 0, "size=16k") != 0) {
      return kUnavailable + "cannot cover /proc: " + std::strerror(errno);
    }
    return "";
  });
  SKIP_IF_UNAVAILABLE(run);
  expect_failure(run, 1, "[launcher] readlink /proc/self/exe: No such file or directory\n");
}

TEST(Failures, AnUnallocatableVectorExits1) {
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

TEST(Failures, AnUnwritableStandardErrorStillGives127) {
  struct Case {
    const char* what;
    std::function<bool()> make;
  } cases[] = {
      {"full device", [] { return dup2(open("/dev/full", O_WRONLY | O_CLOEXEC), 2) == 2; }},
      {"closed", [] { return close(2) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install in(false);
    const Result run = launch(in.launcher, {"launcher"}, {},
                              [&]() -> std::string { return c.make() ? "" : "redirect failed"; });
    ASSERT_EQ(run.setup_error, "");
    expect_failure(run, 127, "");
  }
}

// --- Directory names that are unusual or too long ----------------------------

TEST(Paths, ControlBytesInTheDirectoryAreEscapedInTheLineOnly) {
  TempDir root;
  // C0 and C1 controls, DEL, bytes that are not well-formed UTF-8 (a lone
  // continuation, an overlong form, a surrogate, a cut sequence), and UTF-8
  // text of two, three and four bytes, with U+00A0 just above the C1 range.
  const std::string name =
      "a\nb\x1b[31mc\\d\te\x7f f\xc3\xa9g\x01"
      "7 \r\b\a\v\f"
      "|\xc2\x9b"
      "1m|\xc2\x80|\x9b|\xff|\xc0\xaf|\xed\xa0\x80|\xe2\x82x|\xe2\x82\xac|\xf0\x9f\x98\x80|\xc2\xa0|";
  const std::string shown =
      "a\\nb\\033[31mc\\\\d\\te\\177 f\xc3\xa9g\\0017 \\r\\b\\a\\v\\f"
      "|\\302\\2331m|\\302\\200|\\233|\\377|\\300\\257|\\355\\240\\200|\\342\\202x|\xe2\x82\xac|"
      "\xf0\x9f\x98\x80|\xc2\xa0|";
  const int dir = make_dir(root, name);
  ASSERT_GE(dir, 0);
  put_launcher(dir, false);
  const std::string raw = root.path() + "/" + name;
  expect_failure(launch(raw + "/launcher", {"launcher"}), 127,
                 start_failure(root.path() + "/" + shown, "No such file or directory"));
  // The application itself gets the path as it is.
  copy_file(kFixture, dir, ".quorvane", 0755);
  close(dir);
  expect_started(launch(raw + "/launcher", {"launcher"}), expected_argv(raw, {}));
}

TEST(Paths, PathsNearTheKernelsLimit) {
  SKIP_IF_EMULATED(
      "qemu-user answers /proc/self/exe itself, and cannot be started through a "
      "directory descriptor closed at exec");
  struct Case {
    const char* what;
    size_t dir_length;
    const char* launcher_name;
    const char* decoy;  // a file at the place a cut target path would name
    int status;
    const char* error;
  } cases[] = {
      {"target of 4095 bytes starts", 4085, "l", nullptr, 0, nullptr},
      {"own path of 4095 bytes, target one byte too long", 4086, "launcher", ".quorvan", 127,
       "File name too long"},
      {"target far too long", 4090, "l", ".quo", 127, "File name too long"},
      {"own path longer than the kernel reports", 4090, "launcher", nullptr, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (harness::kSanitized && c.status == 1) {
      continue;  // its run-time warns first that it cannot read /proc/self/exe
    }
    TempDir root;
    auto [fd, dir] = deep_directory(root, c.dir_length);
    ASSERT_GE(fd, 0);
    copy_file(kLauncher, fd, c.launcher_name, 0755);
    copy_file(kFixture, fd, c.decoy != nullptr ? c.decoy : ".quorvane", 0755);
    const Result run = launch_at(fd, c.launcher_name, {"launcher", "arg"});
    close(fd);
    ASSERT_EQ(run.setup_error, "");
    if (c.status == 0) {
      expect_started(run, expected_argv(dir, {"arg"}));
    } else if (c.status == 127) {
      expect_failure(run, 127, start_failure(dir, c.error));
    } else {
      expect_failure(run, 1, "[launcher] readlink /proc/self/exe: File name too long\n");
    }
  }
}

// --- The failure line under stress -------------------------------------------

// A copy of the launcher, as "l", in a directory `length` bytes long (or
// `root` itself where that is longer) named with `fill`; returns a
// descriptor for the directory, for the caller to close, and its path.
std::pair<int, std::string> launcher_below(const TempDir& root, size_t length, char fill) {
  auto [fd, dir] = deep_directory(root, std::max(length, root.path().size()), fill);
  if (fd >= 0) {
    copy_file(kLauncher, fd, "l", 0755);
  }
  return {fd, dir};
}

// Starts `launcher` with standard error on a socket that keeps the bounds of
// every write, and returns what each write carried. A datagram socket has no
// end of stream, so an empty write arrives as an empty record of its own and
// only an empty queue (EAGAIN, the launcher gone) ends the reading.
Strings writes_of(const std::string& launcher, Result& run) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0) {
    ADD_FAILURE() << "socketpair: " << std::strerror(errno);
    return {};
  }
  run = launch(launcher, {"launcher"}, {},
               [&]() -> std::string { return dup2(sv[1], 2) == 2 ? "" : "dup2 failed"; });
  close(sv[1]);
  Strings records;
  static char buf[1 << 17];
  for (ssize_t n; (n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) >= 0;) {
    records.emplace_back(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
  close(sv[0]);
  return records;
}

// `dir` below `root` as the failure line shows it, each byte of its own
// components written as `shown`.
std::string shown_below(const TempDir& root, const std::string& dir, const std::string& shown) {
  std::string line = root.path();
  for (const char ch : dir.substr(root.path().size())) {
    line += ch == '/' ? std::string("/") : shown;
  }
  return line;
}

TEST(Stress, TheLineLeavesInOneWriteHoweverLong) {
  struct Case {
    const char* what;
    size_t dir_length;
    char fill;
    std::string shown;  // how one byte of fill appears in the line
  } cases[] = {
      {"short path", 0, 'd', "d"},
      // Each byte becomes four: a line of about 16 KB, beyond stdio's buffer.
      {"long path of control bytes", 4000, '\x01', "\\001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    auto [fd, dir] = launcher_below(root, c.dir_length, c.fill);
    ASSERT_GE(fd, 0);
    close(fd);
    Result run;
    const Strings records = writes_of(dir + "/l", run);
    ASSERT_EQ(run.setup_error, "");
    EXPECT_TRUE(run.exited_with(127)) << "status " << run.status;
    ASSERT_EQ(records.size(), 1U) << "the line must leave in one write";
    EXPECT_TRUE(
        same_bytes(records[0], start_failure(shown_below(root, dir, c.shown), "No such file or directory")));
  }
}

TEST(Stress, ALineTheKernelTakesInPartsArrivesWhole) {
  // Standard error is a pipe of one page that nobody reads until the
  // launcher has filled it and waits; stopped and continued there, its write
  // returns with part of the line, and the rest must follow.
  TempDir root;
  auto [fd, dir] = launcher_below(root, 4000, '\x01');
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string path = dir + "/l";
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(p[1], F_SETPIPE_SZ, 4096), 4096);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char* argv[] = {const_cast<char*>("l"), nullptr};
    char* envp[] = {nullptr};
    if (dup2(p[1], 2) == 2) {
      execve(path.c_str(), argv, envp);
    }
    _exit(255);
  }
  close(p[1]);
  // Full, and the writer asleep in its write.
  int queued = 0;
  char state = '?';
  for (int tries = 0; tries < 1000 && (queued < 4096 || state != 'S'); ++tries) {
    usleep(10000);
    ioctl(p[0], FIONREAD, &queued);
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    state = stat[stat.rfind(')') + 2];
  }
  EXPECT_EQ(queued, 4096) << "the launcher never filled the pipe";
  int status = 0;
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  EXPECT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  std::string err;
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) {
    err.append(buf, static_cast<size_t>(n));
  }
  close(p[0]);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << "status " << status;
  EXPECT_TRUE(same_bytes(err, start_failure(shown_below(root, dir, "\\001"), "No such file or directory")));
}

TEST(Stress, AStandardErrorThatNobodyReadsGivesTheStatusNotSigpipe) {
  Install in(false);
  const Result run = launch(in.launcher, {"launcher"}, {}, []() -> std::string {
    int p[2];
    if (default_signals() != "" || pipe(p) != 0 || dup2(p[1], 2) != 2 || close(p[0]) != 0) {
      return "setup failed";
    }
    return "";
  });
  ASSERT_EQ(run.setup_error, "");
  EXPECT_TRUE(run.exited_with(127)) << "status " << run.status;
}

TEST(Stress, AStandardErrorThatRefusesGivesTheStatusAtOnce) {
  // Each case ends the start with the line unwritten, or written in part;
  // the status is 127 all the same, never a signal, never a hang (the
  // processor limit of `bounded` ends a launcher that keeps trying).
  struct Case {
    const char* what;
    rlim_t size_limit;  // RLIM_INFINITY: standard error is a captured pipe
    long write_error;   // the filter's answer to every write; 0: none
  } cases[] = {
      // A file at its size limit: SIGXFSZ, unless blocked, then EFBIG.
      {"a file that may not grow", 0, 0},
      {"a file that may grow by 10 bytes", 10, 0},
      {"every write interrupted", RLIM_INFINITY, EINTR},
      {"every write would block", RLIM_INFINITY, EAGAIN},
  };
  // A filter of this machine's would see the emulator's calls, not the
  // launcher's, and the filter rows are written for two machines only.
  const bool filters = FILTER_ROWS && !harness::kEmulated;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.write_error != 0 && !filters) {
      continue;
    }
    Install in(false);
    const std::string file = in.tmp.path() + "/stderr";
    const Result run =
        launch(in.launcher, {"launcher"}, {}, both(bounded, [&]() -> std::string {
                 if (std::string why = default_signals(); !why.empty()) {
                   return why;
                 }
                 if (c.size_limit != RLIM_INFINITY) {
                   const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                   if (fd < 0 || dup2(fd, 2) != 2) {
                     return std::string("cannot open ") + file + ": " + std::strerror(errno);
                   }
                   return set_limit(RLIMIT_FSIZE, c.size_limit);
                 }
#if FILTER_ROWS
                 if (c.write_error != 0) {
                   return filter(SYS_write, SECCOMP_RET_ERRNO | static_cast<unsigned>(c.write_error));
                 }
#endif
                 return "";
               }));
    SKIP_IF_UNAVAILABLE(run);
    EXPECT_TRUE(run.exited_with(127)) << "status " << run.status;
    EXPECT_EQ(run.out, "");
    if (c.size_limit != RLIM_INFINITY) {
      const std::string line = start_failure(in.tmp.path(), "No such file or directory");
      EXPECT_EQ(read_file(file), line.substr(0, c.size_limit));
    } else {
      EXPECT_EQ(run.err, "");
    }
  }
  if (!filters) {
    GTEST_SKIP() << "no filter rows under the emulator or for this machine: the writes a filter "
                    "refuses were not checked, the file at its size limit was";
  }
}

TEST(Stress, ANonBlockingPipeThatIsFullGetsTheWholeLineOnceDrained) {
  // Standard error is a non-blocking pipe of one page, full when the
  // launcher starts; the reader drains it in small pieces only once the
  // launcher waits, so each write that finds no room must wait and retry.
  struct Case {
    const char* what;
    size_t dir_length;
  } cases[] = {
      {"short line", 0},
      // About 16 KB: four pages, each written only once the reader made room.
      {"long line", 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    auto [fd, dir] = launcher_below(root, c.dir_length, '\x01');
    ASSERT_GE(fd, 0);
    close(fd);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(fcntl(p[1], F_SETPIPE_SZ, 4096), 4096);
    const std::string filler(4096, 'f');
    ASSERT_EQ(write(p[1], filler.data(), filler.size()), 4096);
    ASSERT_EQ(write(p[1], "f", 1), -1) << "the pipe is not full";
    const std::string path = dir + "/l";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char* argv[] = {const_cast<char*>("l"), nullptr};
      char* envp[] = {nullptr};
      if (dup2(p[1], 2) == 2 && bounded().empty()) {
        execve(path.c_str(), argv, envp);
      }
      _exit(255);
    }
    close(p[1]);
    // Asleep, waiting for room (or gone, having given up at once).
    char state = '?';
    for (int tries = 0; tries < 1000 && state != 'S' && state != 'Z'; ++tries) {
      usleep(1000);
      const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      state = stat.empty() ? '?' : stat[stat.rfind(')') + 2];
    }
    std::string err;
    char buf[512];
    for (;;) {
      pollfd in = {p[0], POLLIN, 0};
      if (poll(&in, 1, 10000) != 1) {
        ADD_FAILURE() << "the launcher neither wrote nor ended within 10 s";
        break;
      }
      const ssize_t n = read(p[0], buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      err.append(buf, static_cast<size_t>(n));
      usleep(1000);
    }
    close(p[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << "status " << status;
    EXPECT_TRUE(same_bytes(
        err, filler + start_failure(shown_below(root, dir, "\\001"), "No such file or directory")));
  }
}

TEST(Stress, AFailedStartNeedsNoMoreStackThanASuccessfulOne) {
  // The kernel puts the launcher's own path on its stack too, so each path
  // length has its own least stack.
  for (const size_t length : {size_t{0}, size_t{4000}}) {
    SCOPED_TRACE("directory of " + std::to_string(length) + " bytes");
    TempDir root;
    auto [fd, dir] = launcher_below(root, length, '\x01');
    ASSERT_GE(fd, 0);
    copy_file(kFixture, fd, ".quorvane", 0755);
    // Without address randomisation, which moves the top of the stack by up
    // to two pages at random, the room left is the same on every start.
    auto start = [&, dir = dir](rlim_t limit) {
      return launch(dir + "/l", {"l"}, {"FIXTURE_QUICK=1"}, [=]() -> std::string {
        if (personality(ADDR_NO_RANDOMIZE) == -1) {
          return std::string("personality: ") + std::strerror(errno);
        }
        return set_limit(RLIMIT_STACK, limit);
      });
    };
    // The smallest stack, in pages, with which a start succeeds: the
    // application exits at once, so the launcher's own need decides.
    rlim_t limit = 4096;
    while (limit <= (1 << 20) && !start(limit).exited_with(0)) {
      limit += 4096;
    }
    ASSERT_LE(limit, 1U << 20) << "no start succeeded with up to 1 MiB of stack";
    SCOPED_TRACE("stack limit " + std::to_string(limit));
    // There a failed start must still print its whole line.
    ASSERT_EQ(unlinkat(fd, ".quorvane", 0), 0);
    close(fd);
    expect_failure(start(limit), 127,
                   start_failure(shown_below(root, dir, "\\001"), "No such file or directory"));
  }
}

}  // namespace
