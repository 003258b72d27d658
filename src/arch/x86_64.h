// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// x86-64: system calls and the ELF entry. Included through system.h only.
#pragma once

namespace sys::arch {

// `syscall`: number in rax, arguments in rdi, rsi, rdx, r10, r8, r9; the
// kernel returns -errno on failure and clobbers rcx and r11.
[[gnu::always_inline]] inline long syscall6(long n, long a, long b, long c, long d, long e, long f) {
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  register long r9 asm("r9") = f;
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return result;
}

constexpr unsigned kRelative = 8;  // R_X86_64_RELATIVE
constexpr unsigned kSigsetBytes = 8;

}  // namespace sys::arch

// The kernel starts the file with the stack pointer on argc, 16-byte
// aligned. Two free words are left below it (room for one more slot in front
// of the argument vector), and the call keeps the alignment the ABI wants.
#define QUORVANE_ENTRY(fn)        \
  asm(".text\n"                   \
      ".balign 16\n"              \
      ".globl _start\n"           \
      ".hidden _start\n"          \
      ".type _start, @function\n" \
      "_start:\n"                 \
      "  endbr64\n"               \
      "  xor %ebp, %ebp\n"        \
      "  mov %rsp, %rdi\n"        \
      "  sub $16, %rsp\n"         \
      "  call " #fn               \
      "\n"                        \
      "  hlt\n"                   \
      ".size _start, .-_start\n")
