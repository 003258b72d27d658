// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// 32-bit arm (EABI, ARM or Thumb code): system calls and the ELF entry.
// Included through system.h only.
#pragma once

namespace sys::arch {

// `svc 0`: number in r7, arguments in r0 to r5, -errno back in r0. In Thumb
// code r7 is the frame pointer at -O0 and cannot be named in a constraint:
// the number comes in any register and takes r7's place only for the call,
// r7 kept in r12 meanwhile (the kernel keeps every register but r0).
[[gnu::always_inline]] inline long syscall6(long n, long a, long b, long c, long d, long e, long f) {
  register long r0 asm("r0") = a;
  register long r1 asm("r1") = b;
  register long r2 asm("r2") = c;
  register long r3 asm("r3") = d;
  register long r4 asm("r4") = e;
  register long r5 asm("r5") = f;
  asm volatile(
      "mov r12, r7\n\t"
      "mov r7, %[n]\n\t"
      "svc #0\n\t"
      "mov r7, r12"
      : "+r"(r0)
      : [n] "r"(n), "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5)
      : "r12", "memory");
  return r0;
}

constexpr unsigned kRelative = 23;  // R_ARM_RELATIVE
constexpr unsigned kSigsetBytes = 8;

}  // namespace sys::arch

// The entry is in the instruction set the compiler writes, so that the call
// needs no change of state; each of its instructions exists in both. (Thumb
// before ARMv6 is not served: GCC has no stack-clash probes for it, and the
// system call's moves between low registers need ARMv6 there.)
#if defined(__thumb__)
#define QUORVANE_ENTRY_MODE ".thumb\n.thumb_func\n"
#else
#define QUORVANE_ENTRY_MODE ".arm\n"
#endif

// The kernel's sp is on argc, 16-byte aligned; sixteen free bytes below it
// (room for one more slot in front of the argument vector), which keep the
// 8-byte alignment the ABI wants at the call.
#define QUORVANE_ENTRY(fn)                            \
  asm(".text\n"                                       \
      ".balign 16\n"                                  \
      ".syntax unified\n"                             \
      ".globl _start\n"                               \
      ".hidden _start\n"                              \
      ".type _start, %function\n" QUORVANE_ENTRY_MODE \
      "_start:\n"                                     \
      "  mov r0, sp\n"                                \
      "  movs r1, #0\n"                               \
      "  mov fp, r1\n"                                \
      "  mov lr, r1\n"                                \
      "  sub sp, sp, #16\n"                           \
      "  bl " #fn                                     \
      "\n"                                            \
      "  bkpt #0\n"                                   \
      ".size _start, .-_start\n")
