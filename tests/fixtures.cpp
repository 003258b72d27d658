// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
#include "fixtures.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#if FILTER_ROWS
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#endif

namespace harness {

// The members are set before the body runs, and `tmp` is declared ahead of `launcher`, so the
// directory exists and the launcher's path is built from it by the time put() fills it.
Install::Install(const std::string& app) { put(app); }

Install::Install(const std::string& app, const std::string& base) : tmp(base) { put(app); }

void Install::put(const std::string& app) {
  copy_file(kLauncher, tmp.fd(), "launcher", 0755);
  // Both links need the copy above to be in place: linkat wants an existing source, and the
  // relative target "launcher" resolves in the link's own directory.
  if (app == kItself) {
    EXPECT_EQ(symlinkat("launcher", tmp.fd(), ".quorvane"), 0);
  } else if (app == kHardLink) {
    EXPECT_EQ(linkat(tmp.fd(), "launcher", tmp.fd(), ".quorvane", 0), 0);
  } else if (!app.empty()) {
    copy_file(app, tmp.fd(), ".quorvane", 0755);
  }
}

void put_launcher(int dirfd, bool with_app) {
  copy_file(kLauncher, dirfd, "launcher", 0755);
  if (with_app) {
    copy_file(kFixture, dirfd, ".quorvane", 0755);
  }
}

int make_dir(const TempDir& root, const std::string& name) {
  // openat is tried only after mkdirat succeeds, so a name that already exists throws rather than
  // handing back an old directory.
  const int fd = mkdirat(root.fd(), name.c_str(), 0755) != 0
                     ? -1
                     : openat(root.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error("cannot make the directory " + name + ": " + std::strerror(errno));
  }
  return fd;
}

std::string start_failure(const std::string& dir, const std::string& error) {
  return std::string(messages::kPrefix) + messages::kCouldNotStart + dir + "/.quorvane: " + error + "\n";
}

std::string readlink_failure(const std::string& error) {
  return std::string(messages::kPrefix) + messages::kReadlink + ": " + error + "\n";
}

testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
  if (got == want) {
    return testing::AssertionSuccess();
  }
  // `at` ends at the first differing byte, or at the shorter length where one string begins the
  // other. As `from` is never past `at`, substr cannot throw for either string. With a difference
  // at byte 100, bytes 60 to 139 of each are shown.
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) {
    ++at;
  }
  const size_t from = at < 40 ? 0 : at - 40;
  return testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                     << "; they part at byte " << at << ":\n  got  "
                                     << testing::PrintToString(got.substr(from, 80)) << "\n  want "
                                     << testing::PrintToString(want.substr(from, 80));
}

void expect_failure(const Result& run, int status, const std::string& line) {
  EXPECT_TRUE(run.exited_with(status)) << "status " << run.status;
  EXPECT_TRUE(same_bytes(run.err, line));
  EXPECT_EQ(run.out, "");
}

void expect_started(const Result& run, const Strings& argv, const char* fds) {
  EXPECT_TRUE(run.exited_with(0)) << "status " << run.status << ", stderr: " << run.err;
  EXPECT_EQ(run.err, "");
  const auto report = parse_report(run.out);
  // This leaves the function before the empty optional could be dereferenced below.
  ASSERT_TRUE(report.has_value()) << run.out;
  EXPECT_EQ(report->argv, argv);
  if (fds != nullptr) {
    EXPECT_EQ(report->fds, fds);
  }
}

std::string bare_output(const std::string& dir, const Strings& args) {
  std::string out;
  for (const std::string& arg : expected_argv(dir, args)) {
    out += arg + "\n";
  }
  return out;
}

Setup both(Setup first, Setup second) {
  // Captured by value, since the returned setup outlives the parameters. The second setup runs
  // only if the first returned an empty string; otherwise the first one's reason is passed on.
  return [=] {
    std::string why = first ? first() : "";
    return why.empty() && second ? second() : why;
  };
}

std::string bounded() {
  // SIGXCPU comes at the soft limit of 2 seconds and SIGKILL at the hard limit of 3, so a process
  // that ignores the first signal still ends.
  const rlimit cpu = {2, 3};
  return setrlimit(RLIMIT_CPU, &cpu) == 0 ? "" : std::string("setrlimit: ") + std::strerror(errno);
}

std::string set_limit(int resource, rlim_t value) {
  rlimit lim{};
  getrlimit(resource, &lim);
  lim.rlim_cur = value;
  // A soft limit above the hard one is refused with EINVAL. With a hard limit of 256 KiB and a
  // value of 512 KiB both become 512 KiB; a higher hard limit stays as it was.
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < value) {
    lim.rlim_max = value;  // only root may raise it
  }
  if (setrlimit(resource, &lim) != 0) {
    return kUnavailable + "cannot set a resource limit: " + std::strerror(errno);
  }
  return "";
}

std::string private_mounts(bool map_ids) {
  // Where this first call succeeds there is no user namespace, and `map_ids` has no effect.
  if (unshare(CLONE_NEWNS) != 0) {
    // The kernel's ids, not those a library such as fakeroot reports.
    const std::string uid = std::to_string(syscall(SYS_getuid));
    // Both ids must be read before the user namespace is entered: inside it, until the maps are
    // written, they read as the overflow id.
    const std::string gid = std::to_string(syscall(SYS_getgid));
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return kUnavailable + "needs a private mount namespace (root, or unprivileged user namespaces): " +
             std::strerror(errno);
    }
    // The order matters: without privilege the kernel accepts gid_map only once setgroups is
    // denied. A line such as "1000 1000 1" maps the single id 1000 to itself.
    if (map_ids && (!write_text("/proc/self/setgroups", "deny") ||
                    !write_text("/proc/self/uid_map", uid + " " + uid + " 1") ||
                    !write_text("/proc/self/gid_map", gid + " " + gid + " 1"))) {
      return std::string("cannot map the ids in the user namespace: ") + std::strerror(errno);
    }
  }
  // A new namespace can still share propagation with the old one; without this, later mounts could
  // show up outside the child.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    // Saved first, because building the message may change errno.
    const int err = errno;
    return kUnavailable + "cannot make mounts private: " + std::strerror(err) +
           (err == EINVAL ? " (the root directory is no mount point, as in a chroot)" : "");
  }
  return "";
}

Result launch_at(int dirfd, const std::string& path, const Strings& argv, const Setup& setup) {
  std::vector<char*> args = c_vector(argv);
  char* no_env[] = {nullptr};
  return spawn([&] { execveat(dirfd, path.c_str(), args.data(), no_env, 0); }, setup);
}

std::pair<int, std::string> deep_directory(const TempDir& root, size_t length, char fill) {
  std::string path = root.path();
  // A duplicate, because the loop closes each descriptor it leaves and root's must stay open.
  int fd = dup(root.fd());
  while (path.size() < length) {
    // Each component costs its own bytes plus a slash, so `length` must equal the root path's
    // length or exceed it by at least 2. From 100 bytes to 302, a part of 200 would leave one
    // byte, room for a slash alone; it becomes 199, the path reaches 300, and a one-byte name
    // finishes it.
    size_t part = std::min<size_t>(200, length - path.size() - 1);
    if (length - path.size() - 1 - part == 1) {
      --part;  // a component of zero bytes cannot follow
    }
    const std::string name(part, fill);
    EXPECT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    // Going down one component at a time keeps every call's path short, even where the whole path
    // is beyond PATH_MAX.
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    path += "/" + name;
  }
  EXPECT_EQ(path.size(), length);
  return {fd, path};
}

std::pair<int, std::string> launcher_below(const TempDir& root, size_t length, char fill,
                                           const std::string& name) {
  // deep_directory cannot shorten a path, so a smaller length is raised to the root's own.
  auto [fd, dir] = deep_directory(root, std::max(length, root.path().size()), fill);
  if (fd >= 0) {
    copy_file(kLauncher, fd, name, 0755);
  }
  return {fd, dir};
}

// Through the kernel directly: the C library refuses to touch its two
// internal signals, which build tools such as ninja leave ignored for
// everything they start.
std::string default_signals() {
  for (int sig = 1; sig <= 64; ++sig) {
    const unsigned long dfl[4] = {};  // SIG_DFL, no flags, no restorer, empty mask
    // The kernel refuses any change to SIGKILL and SIGSTOP. The last argument is the size of its
    // signal set, 8 bytes for 64 signals.
    if (sig != SIGKILL && sig != SIGSTOP && syscall(SYS_rt_sigaction, sig, dfl, nullptr, 8) != 0) {
      return "rt_sigaction " + std::to_string(sig) + ": " + std::strerror(errno);
    }
  }
  const unsigned long none = 0;
  return syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, 8) == 0 ? "" : "rt_sigprocmask failed";
}

#if FILTER_ROWS
#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#else
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#endif

std::string filter(const std::vector<Rule>& rules) {
  // A call made under another architecture's numbering falls to the ALLOW here, since the rules'
  // numbers would mean other calls there; a match skips over it.
  std::vector<sock_filter> code = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  for (const Rule& r : rules) {
    const bool by_arg = r.arg >= 0;
    // Loaded afresh for each rule, since an argument check in the rule before replaces the
    // accumulator.
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    // With an argument check, three instructions follow the jump (load, compare, return); without
    // one, only the return.
    const unsigned char past = by_arg ? 3 : 1;  // to the next rule
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(r.nr), 0, past));
    if (by_arg) {
      // Arguments are 8 bytes each, and on a little-endian machine the low half comes first. A
      // negative value such as -100 is compared as its low 32 bits, 0xffffff9c.
      code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                              static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * r.arg)));
      code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(r.value), 0, 1));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, r.action));
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program = {static_cast<unsigned short>(code.size()), code.data()};
  // Without privilege the kernel installs a filter only after no_new_privs is set.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
    return kUnavailable + "cannot set a seccomp filter: " + std::strerror(errno);
  }
  return "";
}

std::string filter(long nr, unsigned action, long flags) {
  // Zero is a real value to match; only a negative `flags` drops the argument check.
  return filter({{nr, flags < 0 ? -1 : 3, flags, action}});
}

Rule deny(long nr, int err, int arg, long value) {
  // The low 16 bits of the action carry the errno that the caller sees; the call itself does not
  // run.
  return {nr, arg, value, SECCOMP_RET_ERRNO | static_cast<unsigned>(err)};
}

const Rule kNoCLibraryStartUp = {SYS_set_tid_address, -1, 0, SECCOMP_RET_KILL_PROCESS};

void expect_bare_start(const Result& run, const std::string& dir, const Strings& args) {
  // A process killed by the probe ends by a signal, so it has no exit status and fails here.
  EXPECT_TRUE(run.exited_with(0)) << "status " << run.status << ", stderr: " << run.err
                                  << "; a C library's start-up ran, or nothing started";
  EXPECT_EQ(run.out, bare_output(dir, args));
}
#endif

}  // namespace harness
