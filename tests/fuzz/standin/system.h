// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Stands in for src/system.h where the launcher's code runs as an ordinary
// program (the fuzz targets, the scenarios): the same interface, each call
// made, with the arguments the real one passes on x86-64, on the model's
// kernel (kernel_calls.h) instead of the real one. src/launch.cpp is
// compiled from a copy in a directory of its own, so that its
// #include "system.h" finds this file before src/.
#pragma once

#include <asm/errno.h>
#include <asm/signal.h>
#include <asm/unistd.h>
#include <linux/fcntl.h>
#include <linux/poll.h>
#include <linux/stat.h>
#include <linux/time_types.h>

#include "kernel_calls.h"

namespace sys {

// The launcher's code makes every call through the wrappers below; a call
// made through this one directly is one the model has not been taught.
template <typename A = long, typename B = long, typename C = long, typename D = long, typename E = long,
          typename F = long>
inline long call(long number, A = 0, B = 0, C = 0, D = 0, E = 0, F = 0) {
  model::unknown_call(number);
}

[[noreturn]] inline void exit(int status) { model::exit_group(status); }

inline long write(int fd, const char* text, unsigned long size) { return model::write(fd, text, size); }

inline long close(int fd) { return model::close(fd); }

inline long open(const char* path, int flags) { return model::openat(AT_FDCWD, path, flags, 0); }

inline long readlink(const char* path, char* buf, unsigned long size) {
  return model::readlink(path, buf, size);
}

inline long execve(const char* path, const char* const* argv, char* const* envp) {
  return model::execve(path, argv, envp);
}

inline long descriptor_flags(int fd) { return model::fcntl(fd, F_GETFD); }

struct FileId {
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  bool operator==(const FileId&) const = default;
};

inline long file_id(int dirfd, const char* path, int flags, FileId* id) {
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  const long got = model::newfstatat(dirfd, path, flags, &dev, &ino);
  if (got == 0) {
    id->dev = dev;
    id->ino = ino;
  }
  return got;
}

inline bool monotonic(__kernel_timespec* now) {
  long long sec = 0;
  long long nsec = 0;
  if (model::clock_gettime(1 /* CLOCK_MONOTONIC */, &sec, &nsec) != 0) {
    return false;
  }
  now->tv_sec = sec;
  now->tv_nsec = nsec;
  return true;
}

inline long wait_for_room(int fd, int ms) { return model::poll(fd, POLLOUT, ms); }

inline long block_signals(unsigned long long mask) {
  unsigned long long set[2] = {mask, 0};
  return model::rt_sigprocmask(SIG_BLOCK, set, nullptr, 8);
}

}  // namespace sys
