// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace harness {

// Checks setup_error first because a child that fails before its exec leaves with status 255,
// which would otherwise pass for the program's own exit code.
bool Result::exited_with(int code) const {
  return setup_error.empty() && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool Result::killed_by(int sig) const {
  return setup_error.empty() && WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

namespace {

// Reads errno, so it must follow the failed call directly, before a close or another call can
// change it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void child_report(int fd, const std::string& why) {
  // Best effort: the parent only needs to see that something was written.
  const ssize_t ignored = write(fd, why.data(), why.size());
  (void)ignored;
  // _exit, not exit: the child is a fork of the test process and must not run its exit handlers or
  // flush its copied stdio buffers a second time.
  _exit(255);
}

// Reads until end of file, retrying when a signal interrupts; another read error ends the loop
// too, with the text gathered so far returned.
std::string drain(int ctl) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(ctl, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    }
  }
  return text;
}

// Works relative to directory descriptors, so no path grows with the depth. O_NOFOLLOW makes the
// open fail on a symbolic link, which is then unlinked itself while its target stays untouched;
// plain files fail on O_DIRECTORY and take the same branch.
void remove_tree(int parent, const char* name) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* d = fdopendir(fd); d != nullptr) {
      while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
          remove_tree(fd, e->d_name);
        }
      }
      // After fdopendir the stream owns fd, so closedir closes both; only the branch where
      // fdopendir failed closes fd directly.
      closedir(d);
    } else {
      close(fd);
    }
    unlinkat(parent, name, AT_REMOVEDIR);
  } else {
    unlinkat(parent, name, 0);
  }
}

}  // namespace

// The control pipe tells a failed start from a successful one: its write end closes at a
// successful exec, so the parent reads end of file with no text, while a failure before that
// leaves its reason there.
Result spawn(const std::function<void()>& exec, const Setup& setup) {
  int ctl[2];
  int out[2];
  int err[2];
  if (pipe2(ctl, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  const pid_t pid = fork();
  if (pid < 0) {
    fail("fork");
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The copies dup2 makes do not carry the close-on-exec flag, so they survive the exec while
    // the pipe ends they came from do not.
    if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) {
      child_report(ctl[1], std::string("redirect: ") + std::strerror(errno));
    }
    // Nothing of the test process but 0, 1 and 2 may reach what is started.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      child_report(ctl[1], std::string("close_range: ") + std::strerror(errno));
    }
    // Runs after the redirection, so a setup that closes 0 or 2 decides what the program starts
    // with.
    if (setup) {
      if (const std::string why = setup(); !why.empty()) {
        child_report(ctl[1], why);
      }
    }
    exec();
    child_report(ctl[1], std::string("exec: ") + std::strerror(errno));
  }
  // The parent must drop its own write ends, or the reads below would never see end of file.
  close(ctl[1]);
  close(out[1]);
  close(err[1]);
  Result run;
  run.pid = pid;
  run.setup_error = drain(ctl[0]);
  close(ctl[0]);

  // Both streams are polled together: reading one to its end first could block forever while the
  // child waits on the other, full pipe.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("poll");
    }
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not POLLIN alone, because a closed pipe may report only POLLHUP; the
      // read then returns 0 and ends that stream.
      if (fds[i].fd >= 0 && fds[i].revents != 0) {
        char buf[65536];
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          close(fds[i].fd);
          // poll skips negative descriptors, so the finished stream is left out while the other
          // goes on.
          fds[i].fd = -1;
          --open_fds;
        }
      }
    }
  }
  while (waitpid(pid, &run.status, 0) < 0) {
    if (errno != EINTR) {
      fail("waitpid");
    }
  }
  return run;
}

std::vector<char*> c_vector(const Strings& v) {
  std::vector<char*> c;
  c.reserve(v.size() + 1);
  for (const std::string& s : v) {
    c.push_back(const_cast<char*>(s.c_str()));
  }
  c.push_back(nullptr);
  return c;
}

// The arrays are built before the fork, leaving the child only execve to call. The environment is
// `envp` alone; nothing is inherited from the test process.
Result launch(const std::string& path, const Strings& argv, const Strings& envp, const Setup& setup) {
  std::vector<char*> args = c_vector(argv);
  std::vector<char*> env = c_vector(envp);
  return spawn([&] { execve(path.c_str(), args.data(), env.data()); }, setup);
}

// Parses with one cursor, `pos`, which the lambdas move forward and which never passes the end of
// `out`. Any mismatch yields nullopt, not a partial report.
std::optional<Report> parse_report(const std::string& out) {
  size_t pos = 0;
  auto key = [&](const char* k) {
    const size_t len = std::strlen(k);
    if (out.compare(pos, len, k) != 0) {
      return false;
    }
    pos += len;
    return true;
  };
  auto line = [&](const char* k) -> std::optional<std::string> {
    const size_t end = key(k) ? out.find('\n', pos) : std::string::npos;
    if (end == std::string::npos) {
      return std::nullopt;
    }
    std::string rest = out.substr(pos, end - pos);
    pos = end + 1;
    return rest;
  };
  // A length, a blank, then exactly that many bytes and a newline.
  auto field = [&]() -> std::optional<std::string> {
    const size_t blank = out.find(' ', pos);
    if (blank == std::string::npos) {
      return std::nullopt;
    }
    // The length lets a value contain newlines: for "3 a\nb\n" blank is 1 and len 3, the newline
    // is found at index 5, the text is "a\nb" and pos becomes 6.
    const size_t len = std::strtoul(out.c_str() + pos, nullptr, 10);
    if (blank + 1 + len >= out.size() || out[blank + 1 + len] != '\n') {
      return std::nullopt;
    }
    std::string text = out.substr(blank + 1, len);
    pos = blank + 2 + len;
    return text;
  };
  auto list = [&](const char* k, Strings& into) {
    const auto count = line(k);
    if (!count) {
      return false;
    }
    for (long i = std::strtol(count->c_str(), nullptr, 10); i > 0; --i) {
      const auto f = field();
      if (!f) {
        return false;
      }
      into.push_back(*f);
    }
    return true;
  };
  Report r;
  // These reads consume the text in turn, so their order must match the order in which the report
  // is written.
  const auto pid = line("pid ");
  const auto ppid = line("ppid ");
  const auto cwd = key("cwd ") ? field() : std::nullopt;
  // The key has no trailing blank, so the value keeps its leading one, as in " 0 1 2", which the
  // tests compare against.
  const auto fds = line("fds");
  const auto standard = line("std");
  const auto blk = line("SigBlk:");
  const auto ign = line("SigIgn:");
  // Short-circuiting reads argv before envp and checks last that nothing follows them.
  if (!pid || !ppid || !cwd || !fds || !standard || !blk || !ign || !list("argv ", r.argv) ||
      !list("envp ", r.envp) || pos != out.size()) {
    return std::nullopt;
  }
  r.pid = std::strtol(pid->c_str(), nullptr, 10);
  r.ppid = std::strtol(ppid->c_str(), nullptr, 10);
  r.cwd = *cwd;
  r.fds = *fds;
  r.standard = *standard;
  r.sigblk = *blk;
  r.sigign = *ign;
  return r;
}

TempDir::TempDir()
    : TempDir([] {
        // A build tree holds the programs just built, so it is never noexec.
        if (mkdir(SCRATCH_DIR, 0755) != 0 && errno != EEXIST) {
          fail("mkdir " SCRATCH_DIR);
        }
        return std::string(SCRATCH_DIR);
      }()) {}

TempDir::TempDir(const std::string& base) {
  std::string templ = base + "/launcher-test.XXXXXX";
  // mkdtemp replaces the X's in place, hence the mutable string, and creates the directory with
  // mode 0700; tests that start files as another user must widen it.
  if (mkdtemp(templ.data()) == nullptr) {
    fail("mkdtemp");
  }
  path_ = templ;
  fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    fail("open " + path_);
  }
}

TempDir::~TempDir() {
  close(fd_);
  remove_tree(AT_FDCWD, path_.c_str());
}

void write_file(int dirfd, const std::string& name, const std::string& text, mode_t mode) {
  const int fd = openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    fail("create " + name);
  }
  // write may take only part of the text, so the loop continues from what was done; empty text
  // just leaves an empty file.
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      fail("write " + name);
    }
    done += static_cast<size_t>(n);
  }
  // The mode given to open is filtered by the umask; the tests need it exact.
  if (fchmod(fd, mode) != 0 || close(fd) != 0) {
    fail("finish " + name);
  }
}

std::string read_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail("open " + path);
  }
  const std::string text = drain(fd);
  close(fd);
  return text;
}

// Reports failure by its result instead of throwing; a short write counts as failure and is not
// continued.
bool write_text(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) {
    close(fd);
  }
  return ok;
}

void copy_file(const std::string& from, int dirfd, const std::string& name, mode_t mode) {
  write_file(dirfd, name, read_file(from), mode);
}

// The project's own switch, which .ci/run sets: hosted pipelines set CI in
// containers that lack namespaces, where a packager's run must not fail.
bool in_ci() {
  // Unset, empty, "false" and "0" mean no; any other value, even "no", means yes.
  const char* ci = std::getenv("QUORVANE_CI");
  return ci != nullptr && *ci != '\0' && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

// `args` excludes the launcher's own argument 0: for "/t" and {"x"} the result is "/t/.quorvane",
// the two fixed switches, then "x".
Strings expected_argv(const std::string& dir, const Strings& args) {
  Strings v = {dir + "/.quorvane", "--no-sandbox", "--class=quorvane"};
  v.insert(v.end(), args.begin(), args.end());
  return v;
}

}  // namespace harness
