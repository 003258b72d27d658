// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The system calls of the model's kernel, as the stand-in system.h makes
// them: one function for each call the launcher's wrappers make, with the
// arguments the real wrapper hands the kernel (what a result buffer holds is
// reduced to what the launcher reads). Each returns as the kernel does: a
// value of 0 or more, or -errno. Plain types only: this is included where
// the launcher's code is, beside the kernel's UAPI headers, not the C
// library's.
#pragma once

namespace model {

long readlink(const char* path, char* buf, unsigned long size);
// newfstatat(dirfd, path, &st, flags), of which the launcher reads st_dev
// and st_ino.
long newfstatat(int dirfd, const char* path, int flags, unsigned long long* dev, unsigned long long* ino);
long openat(int dirfd, const char* path, int flags, int mode);
long close(int fd);
long write(int fd, const char* text, unsigned long size);
long execve(const char* path, const char* const* argv, char* const* envp);
long fcntl(int fd, int cmd);
long clock_gettime(int clock, long long* sec, long long* nsec);
long poll(int fd, short events, int timeout_ms);
long rt_sigprocmask(int how, const unsigned long long* set, const void* old, unsigned long size);
[[noreturn]] void exit_group(int status);
// A call the launcher makes through sys::call itself, which the model does
// not answer: it stops the run, naming the number.
[[noreturn]] void unknown_call(long number);

}  // namespace model
