// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// arm64: system calls and the ELF entry. Included through system.h only.
#pragma once

namespace sys::arch {

// `svc 0`: number in x8, arguments in x0 to x5, -errno back in x0.
[[gnu::always_inline]] inline long syscall6(long n, long a, long b, long c, long d, long e, long f) {
  register long x8 asm("x8") = n;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  register long x4 asm("x4") = e;
  register long x5 asm("x5") = f;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5) : "memory");
  return x0;
}

constexpr unsigned kRelative = 1027;  // R_AARCH64_RELATIVE
constexpr unsigned kSigsetBytes = 8;

}  // namespace sys::arch

// The kernel's sp is on argc, 16-byte aligned; two free words below it, and
// a landing pad for branch target identification.
#define QUORVANE_ENTRY(fn)        \
  asm(".text\n"                   \
      ".balign 16\n"              \
      ".globl _start\n"           \
      ".hidden _start\n"          \
      ".type _start, %function\n" \
      "_start:\n"                 \
      "  bti c\n"                 \
      "  mov x29, #0\n"           \
      "  mov x30, #0\n"           \
      "  mov x0, sp\n"            \
      "  sub sp, sp, #16\n"       \
      "  bl " #fn                 \
      "\n"                        \
      "  brk #0\n"                \
      ".size _start, .-_start\n")
