// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// riscv64: system calls and the ELF entry. Included through system.h only.
#pragma once

namespace sys::arch {

// `ecall`: number in a7, arguments in a0 to a5, -errno back in a0.
[[gnu::always_inline]] inline long syscall6(long n, long a, long b, long c, long d, long e, long f) {
  register long a7 asm("a7") = n;
  register long a0 asm("a0") = a;
  register long a1 asm("a1") = b;
  register long a2 asm("a2") = c;
  register long a3 asm("a3") = d;
  register long a4 asm("a4") = e;
  register long a5 asm("a5") = f;
  asm volatile("ecall" : "+r"(a0) : "r"(a7), "r"(a1), "r"(a2), "r"(a3), "r"(a4), "r"(a5) : "memory");
  return a0;
}

constexpr unsigned kRelative = 3;  // R_RISCV_RELATIVE
constexpr unsigned kSigsetBytes = 8;

}  // namespace sys::arch

// The kernel's sp is on argc, 16-byte aligned; two free words below it. The
// global pointer is set as the ABI has it at the start, from its own
// address, in an instruction pair the linker must not relax into one that
// reads gp before it is set.
#define QUORVANE_ENTRY(fn)            \
  asm(".text\n"                       \
      ".balign 16\n"                  \
      ".globl _start\n"               \
      ".hidden _start\n"              \
      ".type _start, @function\n"     \
      "_start:\n"                     \
      "  .option push\n"              \
      "  .option norelax\n"           \
      "  lla gp, __global_pointer$\n" \
      "  .option pop\n"               \
      "  mv a0, sp\n"                 \
      "  li s0, 0\n"                  \
      "  li ra, 0\n"                  \
      "  addi sp, sp, -16\n"          \
      "  call " #fn                   \
      "\n"                            \
      "  unimp\n"                     \
      ".size _start, .-_start\n")
