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

// Any argument that is a number or a pointer, as the kernel takes it.
template <typename A = long, typename B = long, typename C = long, typename D = long, typename E = long>
[[gnu::always_inline]] inline long call(long number, A a = 0, B b = 0, C c = 0, D d = 0, E e = 0) {
  return syscall5(number, (long)a, (long)b, (long)c, (long)d, (long)e);
}

}  // namespace raw
