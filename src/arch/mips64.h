// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// mips64el (n64 ABI): system calls and the ELF entry. Included through
// system.h only.
#pragma once

namespace sys::arch {

// `syscall`: number in v0 ($2), arguments in a0 to a5 ($4 to $9); the kernel
// flags a failure in a3 ($7) and returns the positive errno in v0, made
// -errno here like every other machine's. It may change the temporaries
// ($1, $3, $8 to $15, $24, $25) and hi/lo; the argument registers are taken
// as changed too.
[[gnu::always_inline]] inline long syscall6(long n, long a, long b, long c, long d, long e, long f) {
  register long v0 asm("$2") = n;
  register long a0 asm("$4") = a;
  register long a1 asm("$5") = b;
  register long a2 asm("$6") = c;
  register long a3 asm("$7") = d;
  register long a4 asm("$8") = e;
  register long a5 asm("$9") = f;
  asm volatile("syscall"
               : "+r"(v0), "+r"(a0), "+r"(a1), "+r"(a2), "+r"(a3), "+r"(a4), "+r"(a5)
               :
               : "$1", "$3", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "hi", "lo", "memory");
  return a3 != 0 ? -v0 : v0;
}

// Linked at a fixed address (cmake/link_mode.cmake): no relocation to apply.
constexpr unsigned kRelative = 0;
constexpr unsigned kSigsetBytes = 16;  // 128 signals

}  // namespace sys::arch

// The kernel's sp is on argc, 16-byte aligned; two free words below it. The
// code is position-independent even where the file is not (n64's calls go
// through the GOT): a function finds its $gp from its own address in $t9,
// so the entry sets $gp from its own address (the return address of a
// branch to the next instruction), loads `fn` from the GOT into $t9 and
// calls through it. The linkers' default entry on mips is __start: it is
// another name of the same place.
#define QUORVANE_ENTRY(fn)                                       \
  asm(".text\n"                                                  \
      ".balign 16\n"                                             \
      ".globl _start\n"                                          \
      ".hidden _start\n"                                         \
      ".globl __start\n"                                         \
      ".hidden __start\n"                                        \
      ".set __start, _start\n"                                   \
      ".type _start, @function\n"                                \
      ".ent _start\n"                                            \
      "_start:\n"                                                \
      "  .set push\n"                                            \
      "  .set noreorder\n"                                       \
      "  bal .Lquorvane_here\n"                                  \
      "  move $4, $sp\n"                                         \
      ".Lquorvane_here:\n"                                       \
      "  lui $28, %hi(%neg(%gp_rel(.Lquorvane_here)))\n"         \
      "  daddu $28, $28, $31\n"                                  \
      "  daddiu $28, $28, %lo(%neg(%gp_rel(.Lquorvane_here)))\n" \
      "  ld $25, %got_disp(" #fn                                 \
      ")($28)\n"                                                 \
      "  daddiu $sp, $sp, -16\n"                                 \
      "  jalr $25\n"                                             \
      "  nop\n"                                                  \
      "  break\n"                                                \
      "  .set pop\n"                                             \
      ".end _start\n"                                            \
      ".size _start, .-_start\n")
