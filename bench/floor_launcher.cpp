// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The least launcher there can be, to measure against: no check, no failure
// report. It reads /proc/self/exe, starts .quorvane beside it with the two
// switches, turning the kernel's vector in place, and ends with 127 if that
// fails. Not for use: it refuses nothing.
//
// Built twice: as a file of its own, at a fixed address, with its own entry
// and no stack guard to set; and with FLOOR_IN_LAYOUT as quorvane::launch()
// in a file built as the launcher's (its entry, relocation and guard, its
// flags and link), so that the two floors part what the launcher's file
// costs from what its code does.
#include "../src/layout.h"
#include "../src/system.h"

#if defined(FLOOR_IN_LAYOUT)
#include "../src/launch.h"
#endif

namespace {

// The constants lie beside the code, on the page that is faulted in anyway,
// and are read where they lie: the compiler would rather copy a text it
// knows from a pool in the read-only data, a page more.
[[gnu::section(".text.floor_constants")]] constexpr char kSelfLink[] = "/proc/self/exe";
[[gnu::section(".text.floor_constants")]] constexpr auto kAppName = layout::copy_of(layout::kAppName);
[[gnu::section(".text.floor_constants")]] constexpr auto kNoSandbox = layout::copy_of(layout::kNoSandbox);
[[gnu::section(".text.floor_constants")]] constexpr auto kWmClass = layout::copy_of(layout::kWmClass);

[[gnu::always_inline]] inline const char* here(const char* c) {
  asm("" : "+r"(c));
  return c;
}

// The floor's work; returns only where the execve failed.
[[gnu::always_inline]] inline void start_beside(long* sp) {
  char* const* const envp = reinterpret_cast<char* const*>(sp + sp[0] + 2);
  char self[layout::kPathSize];
  const long n = sys::readlink(here(kSelfLink), self, sizeof self - sizeof kAppName.bytes);
  long slash = n > 0 ? n - 1 : 0;
  while (slash > 0 && self[slash] != '/') {
    --slash;
  }
  const char* const name = here(kAppName.bytes);
  for (long i = 0; i < static_cast<long>(sizeof kAppName.bytes); ++i) {
    self[slash + i] = name[i];
  }
  // The free word below argc becomes argument 0's slot, argc the first
  // switch's and argument 0 the second's; the caller's arguments stay.
  const char** const vector = reinterpret_cast<const char**>(sp - 1);
  vector[0] = self;
  vector[1] = here(kNoSandbox.bytes);
  vector[2] = here(kWmClass.bytes);
  sys::execve(self, vector, envp);
}

}  // namespace

#if defined(FLOOR_IN_LAYOUT)

int quorvane::launch(long* sp) {
  start_beside(sp);
  return 127;
}

#else

extern "C" [[noreturn, gnu::used, gnu::visibility("hidden")]] void floor_start(long* sp);

QUORVANE_ENTRY(floor_start);

void floor_start(long* sp) {
  start_beside(sp);
  sys::exit(127);
}

#endif
