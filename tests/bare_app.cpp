// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Stand-in for the application with no C library: it writes each argument it
// was given and a newline to standard output and exits 0. It makes no system
// call but write and exit_group, so it starts under any seccomp filter the
// tests set for the launcher's own calls, which the filter keeps denying
// after the hand-over; and it shows whether a C library's start-up ran
// before it: there is none in this file. It has the launcher's own entry.
#include "../src/launch.h"
#include "../src/system.h"

int quorvane::launch(long* sp) {
  char** const argv = reinterpret_cast<char**>(sp + 1);
  for (long i = 0; i < sp[0]; ++i) {
    long len = 0;
    while (argv[i][len] != '\0') {
      ++len;
    }
    argv[i][len] = '\n';  // the kernel's copy, no longer needed as a string
    sys::write(1, argv[i], static_cast<unsigned long>(len + 1));
  }
  return 0;
}
