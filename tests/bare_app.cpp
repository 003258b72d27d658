// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Stand-in for the application with no C library: it writes each argument it
// was given and a newline to standard output and exits 0. It makes no system
// call but write and exit_group, so it starts under any seccomp filter the
// tests set for the launcher's own calls, which the filter keeps denying
// after the hand-over; and it shows whether the C library's start-up ran
// before it: there is none in this file.
#include "../src/raw_syscall.h"

RAW_ENTRY(bare_main);

extern "C" [[gnu::used, noreturn]] void bare_main(long* sp) {
  char** const argv = reinterpret_cast<char**>(sp + 1);
  for (long i = 0; i < sp[0]; ++i) {
    long len = 0;
    while (argv[i][len] != '\0') {
      ++len;
    }
    argv[i][len] = '\n';  // the kernel's copy, no longer needed as a string
    raw::call(SYS_write, 1, argv[i], len + 1);
  }
  raw::call(SYS_exit_group, 0);
  __builtin_unreachable();
}
