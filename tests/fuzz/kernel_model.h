// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The world one start meets, made of a fuzzer's input or written out by a
// scenario: the caller's arguments, environment and auxiliary vector, what
// /proc/self/exe reads, the file system's paths (files, symbolic links,
// errors), the descriptors the caller left open, how standard error takes a
// write, and what execve does. The model's kernel answers the launcher's
// system calls (kernel_calls.h) from it and records each call; a call it
// does not know, or one the real kernel would refuse to make sense of (a
// write to another descriptor, a poll without a timeout), stops the run.
#pragma once

#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace model {

struct FileId {
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  bool operator==(const FileId&) const = default;
};

// The files the world has, by what tells them apart.
inline constexpr FileId kRunning{8, 100};              // the file being run: the launcher
inline constexpr FileId kApp{8, 200};                  // the application
inline constexpr FileId kOther{8, 300};                // yet another file
inline constexpr FileId kRunningInoElsewhere{9, 100};  // the launcher's inode number, on another device
inline constexpr FileId kProcLink{4, 1};               // /proc/self/exe itself, as a link
inline constexpr FileId kWorkingDir{8, 2};
inline constexpr FileId kNull{5, 3};
inline constexpr FileId kFull{5, 7};

// Other names of the launcher and of the application, which links lead to.
inline const std::string kLauncherElsewhere = "/usr/lib/quorvane/launcher";
inline const std::string kAppElsewhere = "/usr/lib/quorvane/quorvane";
inline const std::string kNowhere = "/usr/lib/quorvane/missing";

// What a path is. A path the world does not have answers ENOENT.
struct Node {
  enum Kind { kFile, kLink, kError };
  Kind kind = kError;
  FileId id{};       // a file's; a link's own
  std::string to;    // where a link leads: an absolute path
  int err = ENOENT;  // what every call on the path answers
};

// What an open descriptor is.
enum class Open { kTerminal, kPipe, kInherited, kNull, kFull, kRunning, kProcLink, kFile };
struct Descriptor {
  Open what = Open::kTerminal;
  FileId id{};
  int access = 0;  // O_RDONLY, O_WRONLY or O_RDWR
  bool operator==(const Descriptor&) const = default;
};

// How standard error, a pipe, answers one write.
struct Answer {
  enum Kind { kTake, kEintr, kEagain, kEpipe, kEfbig };
  Kind kind = kTake;
  unsigned size = 0;  // kTake: at most this many bytes
};

struct World {
  // The caller's: argc is args.size(), 0 included.
  std::vector<std::string> args;
  std::vector<std::string> env;
  // The auxiliary vector, without its closing AT_NULL.
  std::vector<std::pair<unsigned long, unsigned long>> aux;
  // The link /proc/self/exe: its text (no NUL in it), or the error reading it.
  int readlink_err = 0;
  std::string exe_text;
  // Every path but /proc/self/exe, which leads to the running file.
  std::map<std::string, Node> paths;
  // Opening /proc/self/exe, the stat of that descriptor, any close.
  int proc_open_err = 0;
  int proc_fstat_err = 0;
  int close_err = 0;
  // The descriptors the caller left open; F_GETFD of those listed in
  // `denied` answers EPERM (a filter), whether they are open or not.
  std::map<int, Descriptor> descriptors;
  bool denied[3] = {false, false, false};
  // Standard error's answers, one a write; after them it takes whatever it
  // is given, or, `stuck`, answers EAGAIN for ever. Each reading of the
  // monotonic clock moves it on by `clock_step_ms`; `clock_fails`: it cannot
  // be read (a filter).
  std::vector<Answer> pipe;
  bool stuck = false;
  int clock_step_ms = 1;
  bool clock_fails = false;
  long long clock_start_ns = 0;
  // What execve answers: 0, it replaces the launcher.
  int exec_err = 0;

  // What a stat of `path` answers, following links or not: the file's id,
  // or an error.
  struct Stat {
    int err = 0;
    FileId id{};
  };
  Stat stat(const std::string& path, bool follow) const;
};

// The world an input describes: any bytes make one; a short input is a
// start where nothing is unusual.
World world_of(const uint8_t* data, size_t size);

// One system call as the launcher made it.
struct Call {
  std::string name;
  long fd = 0;       // the descriptor (dirfd, fd; SIG_BLOCK for rt_sigprocmask)
  std::string path;  // the path, where there is one
  long arg = 0;      // flags, size, command, clock, timeout or signal mask
  bool operator==(const Call&) const = default;
};
std::string text_of(const Call& call);

// `s` in quotes, what is not printable ASCII as \xNN, a long one shortened.
std::string quoted(const std::string& s);

// What the launcher's execve was given.
struct Exec {
  std::string path;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  const void* argv_at = nullptr;
  const void* env_at = nullptr;
  std::map<int, Descriptor> descriptors;  // open at the call
};

// How a run ended, and what it did.
struct Outcome {
  enum End { kReturned, kReplaced, kExited, kKilled };
  End end = kReturned;
  int status = 0;  // returned or exited with; the signal that killed it
  bool exec_made = false;
  Exec exec;
  std::string stderr_text;
  std::vector<Call> calls;
  std::vector<int> answered;  // every error a call answered, but write's
};

// The run under way: the harness sets it up, the calls fill it in, and
// where the process ends (an execve that succeeds, exit, a signal) the
// kernel jumps back to `ended`.
struct Run {
  const World* world = nullptr;
  std::map<int, Descriptor> descriptors;
  unsigned long long blocked = 0;
  long long clock_ns = 0;
  size_t pipe_next = 0;
  int failed_writes = 0;
  long long first_full_ns = -1;  // the clock's reading after the first EAGAIN
  long long last_reading_ns = -1;
  Outcome outcome;
  std::jmp_buf ended;
};
extern Run run;

// Describes the world (for a finding's report) on standard error.
void describe(const World& world);

}  // namespace model
