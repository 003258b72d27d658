// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The system calls the launcher makes, without a C library: each is the call
// the C library makes for the same step on this machine, so that a seccomp
// filter meets the launcher as it would meet a program built on it. Results
// are the kernel's: a value of 0 or more, or -errno. The architecture's own
// file holds the instruction that makes the call and the ELF entry.
#pragma once

#include <asm/errno.h>
#include <asm/signal.h>
#include <asm/stat.h>
#include <asm/unistd.h>
#include <linux/fcntl.h>
#include <linux/poll.h>
#include <linux/stat.h>
#include <linux/time_types.h>

#if defined(__x86_64__) && defined(__ILP32__)
#error "x32 is not among the architectures the launcher is written for"
#elif defined(__x86_64__)
#include "arch/x86_64.h"
#elif defined(__aarch64__)
#include "arch/aarch64.h"
#elif defined(__i386__)
#include "arch/i386.h"
#elif defined(__arm__) && defined(__ARM_EABI__)
#include "arch/arm.h"
#elif defined(__mips__) && defined(_MIPS_SIM) && _MIPS_SIM == _ABI64
#include "arch/mips64.h"
#elif defined(__powerpc64__) && defined(_CALL_ELF) && _CALL_ELF == 2
#include "arch/ppc64.h"
#elif defined(__s390x__)
#include "arch/s390x.h"
#elif defined(__riscv) && __riscv_xlen == 64
#include "arch/riscv64.h"
#else
#error "the launcher's system calls are not written for this architecture"
#endif

namespace sys {

template <typename A = long, typename B = long, typename C = long, typename D = long, typename E = long,
          typename F = long>
[[gnu::always_inline]] inline long call(long number, A a = 0, B b = 0, C c = 0, D d = 0, E e = 0, F f = 0) {
  return arch::syscall6(number, (long)a, (long)b, (long)c, (long)d, (long)e, (long)f);
}

[[noreturn]] inline void exit(int status) {
  for (;;) {
    call(__NR_exit_group, status);
  }
}

inline long write(int fd, const char* text, unsigned long size) { return call(__NR_write, fd, text, size); }

inline long close(int fd) { return call(__NR_close, fd); }

inline long open(const char* path, int flags) { return call(__NR_openat, AT_FDCWD, path, flags, 0); }

// readlink(): arm64 and riscv64 have only readlinkat.
inline long readlink(const char* path, char* buf, unsigned long size) {
#if defined(__NR_readlink)
  return call(__NR_readlink, path, buf, size);
#else
  return call(__NR_readlinkat, AT_FDCWD, path, buf, size);
#endif
}

inline long execve(const char* path, const char* const* argv, char* const* envp) {
  return call(__NR_execve, path, argv, envp);
}

// The descriptor flags of `fd` (fcntl F_GETFD), as the C library asks.
inline long descriptor_flags(int fd) {
#if defined(__NR_fcntl64)
  return call(__NR_fcntl64, fd, F_GETFD);
#else
  return call(__NR_fcntl, fd, F_GETFD);
#endif
}

// What tells two files apart.
struct FileId {
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  bool operator==(const FileId&) const = default;
};

// stat() (flags 0) or fstat() (`path` "" with AT_EMPTY_PATH) of `dirfd`
// and `path`, into `id`; 0 or -errno. Where the C library makes statx for
// them (32-bit machines and mips64el, for 64-bit times), statx, falling back
// as it does where the kernel has none.
inline long file_id(int dirfd, const char* path, int flags, FileId* id) {
#if defined(__i386__) || defined(__arm__) || defined(__mips__)
  struct statx stx;
  long r = call(__NR_statx, dirfd, path, flags | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &stx);
  if (r != -ENOSYS) {
    if (r == 0) {
      id->dev = (static_cast<unsigned long long>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
      id->ino = stx.stx_ino;
    }
    return r;
  }
#endif
#if defined(__NR_fstatat64)
  struct stat64 st;
  const long got = call(__NR_fstatat64, dirfd, path, &st, flags);
#else
  struct stat st;
  const long got = call(__NR_newfstatat, dirfd, path, &st, flags);
#endif
  if (got == 0) {
    id->dev = st.st_dev;
    id->ino = st.st_ino;
  }
  return got;
}

// Now, on the monotonic clock, or false where it cannot be read.
inline bool monotonic(__kernel_timespec* now) {
#if defined(__NR_clock_gettime64)
  // 64-bit times on a 32-bit machine; kernels before 5.1 have only the
  // 32-bit call, to which the C library falls back as well.
  if (const long got = call(__NR_clock_gettime64, 1 /* CLOCK_MONOTONIC */, now); got != -ENOSYS) {
    return got == 0;
  }
  struct {
    long tv_sec;
    long tv_nsec;
  } old;
  if (call(__NR_clock_gettime, 1 /* CLOCK_MONOTONIC */, &old) != 0) {
    return false;
  }
  now->tv_sec = old.tv_sec;
  now->tv_nsec = old.tv_nsec;
  return true;
#else
  return call(__NR_clock_gettime, 1 /* CLOCK_MONOTONIC */, now) == 0;
#endif
}

// Waits for room to write on `fd`, at most `ms` milliseconds; -errno or 0 or more.
inline long wait_for_room(int fd, int ms) {
  pollfd out = {fd, POLLOUT, 0};
#if defined(__NR_poll)
  return call(__NR_poll, &out, 1, ms);
#else
  __kernel_timespec timeout = {0, 0};
  for (; ms >= 1000; ms -= 1000) {
    ++timeout.tv_sec;
  }
  for (; ms > 0; --ms) {
    timeout.tv_nsec += 1000000;
  }
  return call(__NR_ppoll, &out, 1, &timeout, 0, 0);
#endif
}

// Blocks the signals in `mask` (bit n - 1 for signal n).
inline long block_signals(unsigned long long mask) {
  unsigned long long set[2] = {mask, 0};
  return call(__NR_rt_sigprocmask, SIG_BLOCK, set, 0, arch::kSigsetBytes);
}

}  // namespace sys
