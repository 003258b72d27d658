// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Runs the built launcher as a real process and reads back what came out.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace harness {

using Strings = std::vector<std::string>;

struct Result {
  pid_t pid = -1;           // the child that was started
  int status = -1;          // as waitpid reports it
  std::string out;          // the child's standard output
  std::string err;          // the child's standard error
  std::string setup_error;  // why the child could not be started; empty when it was
  bool exited_with(int code) const;
  bool killed_by(int sig) const;
};

// In the child, after fork and before exec: returns why it failed, or "".
using Setup = std::function<std::string()>;

// Starts `exec` in a child with standard input on /dev/null, standard output
// and error captured and every other inherited descriptor closed at exec.
// `exec` must replace the process; if it returns, errno says why.
Result spawn(const std::function<void()>& exec, const Setup& setup = {});

// Starts `path` with exactly `argv` and `envp`.
Result launch(const std::string& path, const Strings& argv, const Strings& envp = {},
              const Setup& setup = {});

// What the test application reports about itself.
struct Report {
  long pid = 0;
  long ppid = 0;
  std::string cwd;
  std::string fds;
  std::string standard;  // " 0=NAME,MODE 1=... 2=...": a device's name or a kind (pipe, socket), r, w or rw
  std::string sigblk;
  std::string sigign;
  Strings argv;
  Strings envp;
};
std::optional<Report> parse_report(const std::string& out);

// A fresh directory, removed with all it holds, however deep, when it goes
// out of scope: under `base`, or by default in the build tree's scratch
// directory, where the files it holds can be executed (a TMPDIR may be
// mounted noexec, or reachable by its owner alone).
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::string& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Copies the file at `from` to `name` in the directory `dirfd` with `mode`.
void copy_file(const std::string& from, int dirfd, const std::string& name, mode_t mode);
void write_file(int dirfd, const std::string& name, const std::string& text, mode_t mode);
std::string read_file(const std::string& path);
// Writes `text` in one write to the file at `path`, which must exist, as the
// files of /proc want it; whether all of it was taken.
bool write_text(const std::string& path, const std::string& text);

// The vector the application must receive when started from `dir`.
Strings expected_argv(const std::string& dir, const Strings& args);

// A C-style null-ended vector over `v`, valid while `v` lives.
std::vector<char*> c_vector(const Strings& v);

// Whether the files under test run under a user-mode emulator, which stands
// in for the kernel in a few places.
constexpr bool kEmulated = EMULATED;

// In continuous integration every test must run: a test that cannot run
// here is a failure there, not a skip.
bool in_ci();

}  // namespace harness
