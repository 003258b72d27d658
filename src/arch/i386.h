// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// i386: system calls and the ELF entry. Included through system.h only.
#pragma once

namespace sys::arch {

// `int $0x80`: number in eax, arguments in ebx, ecx, edx, esi, edi, ebp; the
// kernel returns -errno on failure. ebp is the frame pointer at -O0 and
// cannot be named in a constraint, so the sixth argument comes in through
// memory beside the second, and ebp is saved around the call.
[[gnu::always_inline]] inline long syscall6(long n, long a, long b, long c, long d, long e, long f) {
  const long second_and_sixth[2] = {b, f};
  const long* pair = second_and_sixth;
  long result = n;
  asm volatile(
      "push %%ebp\n\t"
      "mov 4(%%ecx), %%ebp\n\t"
      "mov (%%ecx), %%ecx\n\t"
      "int $0x80\n\t"
      "pop %%ebp"
      : "+a"(result), "+c"(pair)
      : "b"(a), "d"(c), "S"(d), "D"(e), "m"(second_and_sixth)
      : "memory");
  return result;
}

constexpr unsigned kRelative = 8;  // R_386_RELATIVE
constexpr unsigned kSigsetBytes = 8;

}  // namespace sys::arch

// The kernel's esp is on argc, 16-byte aligned. Sixteen free bytes are left
// below it, and the argument goes on the stack so that esp is 16-byte
// aligned at the call, as the ABI wants.
#define QUORVANE_ENTRY(fn)        \
  asm(".text\n"                   \
      ".balign 16\n"              \
      ".globl _start\n"           \
      ".hidden _start\n"          \
      ".type _start, @function\n" \
      "_start:\n"                 \
      "  endbr32\n"               \
      "  xor %ebp, %ebp\n"        \
      "  mov %esp, %eax\n"        \
      "  sub $28, %esp\n"         \
      "  push %eax\n"             \
      "  call " #fn               \
      "\n"                        \
      "  hlt\n"                   \
      ".size _start, .-_start\n")
