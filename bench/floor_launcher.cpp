// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The least launcher there can be, to measure against: no C library, no
// check, no failure report. It reads /proc/self/exe, starts .quorvane beside
// it with the two switches, turning the kernel's vector in place, and ends
// with 127 if that fails. Not for use: it refuses nothing.
#include "../src/layout.h"
#include "../src/raw_syscall.h"

#include <fcntl.h>

RAW_ENTRY(floor_start);

extern "C" [[gnu::used, noreturn]] void floor_start(long* sp) {
  long* const envp = sp + sp[0] + 2;
  char self[layout::kPathSize];
  const long n =
      raw::call(SYS_readlinkat, AT_FDCWD, "/proc/self/exe", self, sizeof self - sizeof layout::kAppName);
  long slash = n > 0 ? n - 1 : 0;
  while (slash > 0 && self[slash] != '/') {
    --slash;
  }
  for (long i = 0; i < static_cast<long>(sizeof layout::kAppName); ++i) {
    self[slash + i] = layout::kAppName[i];
  }
  const char** const vector = reinterpret_cast<const char**>(sp - 1);
  vector[0] = self;
  vector[1] = layout::kNoSandbox;
  vector[2] = layout::kWmClass;
  raw::call(SYS_execve, self, vector, envp);
  raw::call(SYS_exit_group, 127);
  __builtin_unreachable();
}
