// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The least launcher there can be, to measure against: no C library, no
// check, no failure report. It reads /proc/self/exe, starts .quorvane beside
// it with the two switches, turning the kernel's vector in place, and ends
// with 127 if that fails. Not for use: it refuses nothing.
//
// Built twice: as a file of its own (a few KiB, no C library), and with
// FLOOR_IN_LAYOUT as the entry of a file laid out as the launcher's (the
// launcher's own main(), the C library, the same link), so that the two
// floors part what the launcher's file costs from what its code does.
#include "../src/layout.h"
#include "../src/raw_syscall.h"

#include <fcntl.h>

#if defined(FLOOR_IN_LAYOUT)
RAW_ENTRY_NAMED(floor_entry, floor_start);
#else
RAW_ENTRY(floor_start);
#endif

namespace {

// Beside the code, as the early start keeps its own.
[[gnu::section(".text.quorvane_constants")]] constexpr char kSelfLink[] = "/proc/self/exe";
[[gnu::section(".text.quorvane_constants")]] constexpr auto kAppName = layout::copy_of(layout::kAppName);
[[gnu::section(".text.quorvane_constants")]] constexpr auto kNoSandbox = layout::copy_of(layout::kNoSandbox);
[[gnu::section(".text.quorvane_constants")]] constexpr auto kWmClass = layout::copy_of(layout::kWmClass);

}  // namespace

extern "C" [[gnu::used, gnu::visibility("hidden"), noreturn]] void floor_start(long* sp) {
  long* const envp = sp + sp[0] + 2;
  char self[layout::kPathSize];
  const long n = raw::call(SYS_readlinkat, AT_FDCWD, kSelfLink, self, sizeof self - sizeof kAppName.bytes);
  long slash = n > 0 ? n - 1 : 0;
  while (slash > 0 && self[slash] != '/') {
    --slash;
  }
  const char* const name = raw::here(kAppName.bytes);
  for (long i = 0; i < static_cast<long>(sizeof kAppName.bytes); ++i) {
    self[slash + i] = name[i];
  }
  const char** const vector = reinterpret_cast<const char**>(sp - 1);
  vector[0] = self;
  vector[1] = raw::here(kNoSandbox.bytes);
  vector[2] = raw::here(kWmClass.bytes);
  raw::call(SYS_execve, self, vector, envp);
  raw::call(SYS_exit_group, 127);
  __builtin_unreachable();
}
