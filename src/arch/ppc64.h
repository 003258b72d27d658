// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// ppc64el (ELFv2): system calls and the ELF entry. Included through
// system.h only.
#pragma once

namespace sys::arch {

// `sc`: number in r0, arguments in r3 to r8; the kernel flags a failure in
// cr0's summary-overflow bit and returns the positive errno in r3, made
// -errno here like every other machine's. r0 and r4 to r12, cr0 and ctr
// are not kept across the call.
[[gnu::always_inline]] inline long syscall6(long n, long a, long b, long c, long d, long e, long f) {
  register long r0 asm("r0") = n;
  register long r3 asm("r3") = a;
  register long r4 asm("r4") = b;
  register long r5 asm("r5") = c;
  register long r6 asm("r6") = d;
  register long r7 asm("r7") = e;
  register long r8 asm("r8") = f;
  asm volatile(
      "sc\n\t"
      "bns+ 1f\n\t"
      "neg %1, %1\n"
      "1:"
      : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r7), "+r"(r8)
      :
      : "r9", "r10", "r11", "r12", "cr0", "ctr", "memory");
  return r3;
}

constexpr unsigned kRelative = 22;  // R_PPC64_RELATIVE
constexpr unsigned kSigsetBytes = 8;

// Where the compiler reads the guard through the thread pointer (Clang), it
// reads r13 - 0x7010: the entry points r13 that far past this slot of
// quorvane_thread_block.
constexpr unsigned kThreadGuardSlot = 0;

}  // namespace sys::arch

#if defined(QUORVANE_THREAD_GUARD)
#define QUORVANE_ENTRY_THREAD                     \
  "  addis 13, 2, quorvane_thread_block@toc@ha\n" \
  "  addi 13, 13, quorvane_thread_block@toc@l\n"  \
  "  addi 13, 13, 0x7010\n"
#else
#define QUORVANE_ENTRY_THREAD ""
#endif

// The kernel's r1 is on argc, 16-byte aligned. The TOC pointer (r2) comes
// from the entry's own address, taken by a branch to the next instruction.
// Below the two free words lies the minimal frame the ABI has a caller
// provide (back chain, CR, LR and TOC save words), its back chain null.
#define QUORVANE_ENTRY(fn)                                               \
  asm(".text\n"                                                          \
      ".balign 16\n"                                                     \
      ".globl _start\n"                                                  \
      ".hidden _start\n"                                                 \
      ".type _start, @function\n"                                        \
      "_start:\n"                                                        \
      "  bcl 20, 31, .Lquorvane_here\n"                                  \
      ".Lquorvane_here:\n"                                               \
      "  mflr 12\n"                                                      \
      "  addis 2, 12, (.TOC. - .Lquorvane_here)@ha\n"                    \
      "  addi 2, 2, (.TOC. - .Lquorvane_here)@l\n" QUORVANE_ENTRY_THREAD \
      "  mr 3, 1\n"                                                      \
      "  li 0, 0\n"                                                      \
      "  stdu 0, -48(1)\n"                                               \
      "  bl " #fn                                                        \
      "\n"                                                               \
      "  nop\n"                                                          \
      "  trap\n"                                                         \
      ".size _start, .-_start\n")
