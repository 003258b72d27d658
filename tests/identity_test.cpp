// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// A changed identity: a launcher whose ids differ from the caller's starts
// nothing; a secure start with equal ids starts as the C library left it.
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "skips.h"

using namespace harness;

namespace {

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

TEST(Identity, AChangedIdentityStartsNothing) {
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
    Install in(kFixture, base);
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

TEST(Identity, ASecureStartWithEqualIdsStartsCleanedAsTheCLibraryCleansIt) {
  // File capabilities make a secure start without changing the ids: the
  // launcher starts, with the variables that glibc 2.36 or 2.41 take out of
  // the environment in such a start taken out, in place, and a closed
  // standard descriptor opened again, as the C library does before main().
  SKIP_IF_IDS_IGNORED();
  std::string why;
  const std::string base = place_for_nobody(why);
  if (base.empty()) {
    SKIP_OR_FAIL(why);
  }
  Install in(kFixture, base);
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
  const char* const removed[] = {
      "GCONV_PATH",
      "GETCONF_DIR",
      "GLIBC_TUNABLES",
      "HOSTALIASES",
      "LD_AUDIT",
      "LD_BIND_NOT",
      "LD_BIND_NOW",
      "LD_DEBUG",
      "LD_DEBUG_OUTPUT",
      "LD_DYNAMIC_WEAK",
      "LD_HWCAP_MASK",
      "LD_LIBRARY_PATH",
      "LD_ORIGIN_PATH",
      "LD_PRELOAD",
      "LD_PROFILE",
      "LD_SHOW_AUXV",
      "LD_USE_LOAD_BIAS",
      "LD_VERBOSE",
      "LD_WARN",
      "LOCALDOMAIN",
      "LOCPATH",
      "MALLOC_ARENA_MAX",
      "MALLOC_ARENA_TEST",
      "MALLOC_CHECK_",
      "MALLOC_MMAP_MAX_",
      "MALLOC_MMAP_THRESHOLD_",
      "MALLOC_PERTURB_",
      "MALLOC_TOP_PAD_",
      "MALLOC_TRACE",
      "MALLOC_TRIM_THRESHOLD_",
      "NIS_PATH",
      "NLSPATH",
      "RESOLV_HOST_CONF",
      "RES_OPTIONS",
      "TMPDIR",
      "TZDIR",
  };
  // Kept: other variables, names that only begin or end like one of them,
  // another case, and an entry without "=", in their order. The emulator,
  // a program of the build machine's C library, acts on the loader's LD_
  // variables itself and drops an entry without "=", and holds a descriptor
  // of its own: there only the rest is checked.
  Strings kept = {"A=1", "LD_PRELOADED=1", "XTMPDIR=1", "ld_preload=1", "TMPDIR", "TZ=UTC", "Z=2"};
  if (kEmulated) {
    kept.erase(kept.begin() + 4);
  }
  Strings env = {kept[0]};
  for (const char* name : removed) {
    if (!kEmulated || std::strncmp(name, "LD_", 3) != 0) {
      env.push_back(std::string(name) + "=/x");
    }
  }
  env.insert(env.end(), kept.begin() + 1, kept.end());
  env.push_back(kEmulated ? "TZDIR=/again" : "LD_PRELOAD=/again");
  // Standard input and error closed: opened again (input write-only on
  // /dev/full, error read-only on /dev/null, as the C library opens them)
  // before the application can take their numbers.
  const Result run =
      launch(in.launcher, {"launcher", "a"}, env, both(become_nobody, []() -> std::string {
               if (kEmulated) {
                 return "";
               }
               return close(0) == 0 && close(2) == 0 ? "" : std::string("close: ") + std::strerror(errno);
             }));
  SKIP_IF_UNAVAILABLE(run);
  EXPECT_TRUE(run.exited_with(0)) << "status " << run.status;
  const auto report = parse_report(run.out);
  ASSERT_TRUE(report.has_value()) << run.out;
  EXPECT_EQ(report->argv, expected_argv(in.tmp.path(), {"a"}));
  EXPECT_EQ(report->fds, " 0 1 2");
  if (!kEmulated) {
    EXPECT_EQ(report->standard, " 0=/dev/full,w 1=pipe,w 2=/dev/null,r");
  }
  EXPECT_EQ(report->envp, kept);
}

TEST(Identity, AnOrdinaryStartKeepsTheEnvironmentAndTheClosedDescriptors) {
  SKIP_IF_EMULATED("the emulator acts on the loader's variables and holds a descriptor of its own");
  // Nothing of the above outside a secure start.
  Install in(kFixture);
  const Strings env = {"LD_PRELOAD=/x", "TMPDIR=/y", "A=1"};
  const Result run = launch(in.launcher, {"launcher", "a"}, env, []() -> std::string {
    return close(0) == 0 ? "" : std::string("close 0: ") + std::strerror(errno);
  });
  ASSERT_EQ(run.setup_error, "");
  expect_started(run, expected_argv(in.tmp.path(), {"a"}), " 1 2");
  const auto report = parse_report(run.out);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->envp, env);
}

}  // namespace
