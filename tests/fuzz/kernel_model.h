// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// A kernel made of a fuzzer's input: what the launcher's system calls answer,
// by call number and path, whoever makes them. Both roads reach it: main()
// through the C library functions that model_calls.h lays over its calls,
// the early start through the stand-in raw_syscall.h. A call the model does
// not know stops the run, so that a new call in the code is seen at once
// rather than answered with something the real kernel would not say.
#pragma once

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

namespace model {

// What a path or descriptor answers: an error, or a file.
struct File {
  int err = 0;            // nonzero: the call fails with it
  unsigned long ino = 0;  // 1 is the launcher's own file
};

struct Kernel {
  // The link /proc/self/exe: its text (no NUL in it), or the error reading it.
  std::string exe_text;
  int readlink_err = 0;
  // The auxiliary vector's ids (AT_UID, AT_EUID, AT_GID, AT_EGID) and AT_SECURE.
  unsigned long ids[4] = {1000, 1000, 1000, 1000};
  unsigned long secure = 0;
  // Soft limits on data, address space and stack (RLIM64_INFINITY: none), or
  // the error reading them.
  unsigned long long limits[3];
  int limit_err = 0;
  // What each path answers to stat: /proc/self/exe is always the running
  // file; the path the link names, and every other path (the application's).
  File at_exe_text{};
  File elsewhere{};
  // Opening /proc/self/exe, and the fstat and close of that descriptor.
  int open_err = 0;
  int fstat_err = 0;
  int close_err = 0;
  // What execve answers: always a failure, so that both roads return here.
  int exec_err = 0;
  // Standard error: how many writes fail first, each with EINTR, or where
  // its bit in `full_writes` is set, with EAGAIN (a non-blocking descriptor
  // that is full for a moment); and how much of a write it takes at most
  // (0: all of it). A poll for room answers at once that there is some.
  int failed_writes = 0;
  unsigned full_writes = 0;
  size_t write_room = 0;
  // The caller's arguments (argc is their number, 0 included).
  std::vector<std::string> args;

  // What was seen.
  struct Exec {
    bool made = false;
    std::string path;
    std::vector<std::string> argv;
    int open_descriptors = 0;  // of the model's, still open at the exec
    File target{};             // what the path started answers to stat
  } exec;
  std::string stderr_text;
  int open_descriptors = 0;
  // Every error the C library's functions over the model returned, but
  // write's and poll's, in order.
  std::vector<int> answered;
};

// The kernel of the current run.
extern Kernel k;

// Makes the kernel of a run from the fuzzer's input.
void from_input(const uint8_t* data, size_t size);

// What a stat of `path` answers, for an oracle to judge by.
File answer(const char* path);

// Writes the kernel's answers to standard error, for a finding's report.
void describe();

// A system call as the kernel takes it: the result, or minus the error.
long syscall(long number, long a, long b, long c, long d, long e);

// The C library's functions over it: -1 and errno on failure.
ssize_t readlink(const char* path, char* buf, size_t size);
ssize_t readlinkat(int dir, const char* path, char* buf, size_t size);
int stat(const char* path, struct stat* st);
int lstat(const char* path, struct stat* st);
int fstat(int fd, struct stat* st);
int fstatat(int dir, const char* path, struct stat* st, int flags);
int open(const char* path, int flags, ...);
int openat(int dir, const char* path, int flags, ...);
int close(int fd);
int getrlimit(int resource, struct rlimit* limit);
unsigned long getauxval(unsigned long type);
int execv(const char* path, char* const argv[]);
int execve(const char* path, char* const argv[], char* const envp[]);
ssize_t write(int fd, const void* buf, size_t size);
int poll(struct pollfd* fds, nfds_t n, int timeout);

}  // namespace model
