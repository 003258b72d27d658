// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// System calls without the C library, for code that runs before it is set
// up: no errno (the result is the kernel's, a negative error number on
// failure), no thread pointer, nothing to call.
#pragma once

#include <sys/syscall.h>

namespace raw {

#if defined(__x86_64__)
[[gnu::always_inline]] inline long syscall5(long number, long a, long b, long c, long d, long e) {
  long result;
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
               : "rcx", "r11", "memory");
  return result;
}
#elif defined(__aarch64__)
[[gnu::always_inline]] inline long syscall5(long number, long a, long b, long c, long d, long e) {
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  register long x4 asm("x4") = e;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4) : "memory");
  return x0;
}
#else
#error "no raw system calls for this architecture"
#endif

// The ELF entry `_start` of a program that has no C library at all: it calls
// `fn(long* sp)`, which must not return, with the stack as the kernel left it
// (argc, the arguments, the environment, the auxiliary vector) and two free
// words below it, which keep the stack aligned and give room for one more
// slot in front of the kernel's argument vector. RAW_ENTRY_NAMED gives the
// entry another name, for a file that has the C library's _start too.
#if defined(__x86_64__)
#define RAW_ENTRY_NAMED(entry, fn)                                     \
  asm(".text\n.globl " #entry "\n.type " #entry ", @function\n" #entry \
      ":\n"                                                            \
      "  mov %rsp, %rdi\n  sub $16, %rsp\n  call " #fn "\n")
#elif defined(__aarch64__)
#define RAW_ENTRY_NAMED(entry, fn)                                     \
  asm(".text\n.globl " #entry "\n.type " #entry ", %function\n" #entry \
      ":\n"                                                            \
      "  mov x0, sp\n  sub sp, sp, #16\n  bl " #fn "\n")
#endif
#define RAW_ENTRY(fn) RAW_ENTRY_NAMED(_start, fn)

// Any argument that is a number or a pointer, as the kernel takes it.
template <typename A = long, typename B = long, typename C = long, typename D = long, typename E = long>
[[gnu::always_inline]] inline long call(long number, A a = 0, B b = 0, C c = 0, D d = 0, E e = 0) {
  return syscall5(number, (long)a, (long)b, (long)c, (long)d, (long)e);
}

// The constant at `c`, read where it lies: the compiler would rather copy
// the value it knows from a pool of its own, among the C library's constants
// in the linked file, a page more to fault in.
template <typename T>
[[gnu::always_inline]] inline const T* here(const T* c) {
  asm("" : "+r"(c));
  return c;
}

}  // namespace raw
