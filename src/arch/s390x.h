// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// s390x: system calls and the ELF entry. Included through system.h only.
#pragma once

namespace sys::arch {

// `svc 0`: number in r1, arguments in r2 to r7, -errno back in r2.
[[gnu::always_inline]] inline long syscall6(long n, long a, long b, long c, long d, long e, long f) {
  register long r1 asm("r1") = n;
  register long r2 asm("r2") = a;
  register long r3 asm("r3") = b;
  register long r4 asm("r4") = c;
  register long r5 asm("r5") = d;
  register long r6 asm("r6") = e;
  register long r7 asm("r7") = f;
  asm volatile("svc 0" : "+d"(r2) : "d"(r1), "d"(r3), "d"(r4), "d"(r5), "d"(r6), "d"(r7) : "memory");
  return r2;
}

constexpr unsigned kRelative = 12;  // R_390_RELATIVE
constexpr unsigned kSigsetBytes = 8;

// The compiler reads the guard at the thread pointer + 0x28 (GCC and
// Clang alike, with no global guard to choose): the entry points the thread
// pointer, access registers a0 (high half) and a1 (low half), at
// quorvane_thread_block, whose sixth word is then the guard.
constexpr unsigned kThreadGuardSlot = 0x28 / sizeof(unsigned long);

}  // namespace sys::arch

#if defined(QUORVANE_THREAD_GUARD)
#define QUORVANE_ENTRY_THREAD           \
  "  larl %r1, quorvane_thread_block\n" \
  "  sar %a1, %r1\n"                    \
  "  srlg %r1, %r1, 32\n"               \
  "  sar %a0, %r1\n"
#else
#define QUORVANE_ENTRY_THREAD ""
#endif

// The kernel's r15 is on argc, 8-byte aligned. Below the two free words lies
// the 160-byte area where the ABI has a callee save its caller's registers,
// its back chain null.
#define QUORVANE_ENTRY(fn)                                                   \
  asm(".text\n"                                                              \
      ".balign 16\n"                                                         \
      ".globl _start\n"                                                      \
      ".hidden _start\n"                                                     \
      ".type _start, @function\n"                                            \
      "_start:\n"                                                            \
      "  lgr %r2, %r15\n"                                                    \
      "  aghi %r15, -176\n"                                                  \
      "  xc 0(8,%r15), 0(%r15)\n" QUORVANE_ENTRY_THREAD "  brasl %r14, " #fn \
      "\n"                                                                   \
      "  .short 0\n"                                                         \
      ".size _start, .-_start\n")
