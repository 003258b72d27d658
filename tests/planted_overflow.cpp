// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// A program of the launcher's kind (cmake/planted_overflow.cmake) whose own
// code overflows a buffer on its stack where the compiler cannot see it: it
// writes zeros over the word above the buffer that holds the guard, the
// stack protector's copy (how far above depends on the compiler's layout, so
// it is searched for). The guard is what the entry must make of the kernel's
// random bytes (AT_RANDOM, its first byte zeroed), worked out here anew.
// Zeros are the value of a guard that nobody set: the program dies of
// SIGABRT only where the guard the compiler reads (a global, or the word at
// the thread pointer) is the one made from the random bytes, and returns 0
// where it is read from a word the entry never wrote.
#include <linux/auxvec.h>

#include "launch.h"

namespace {

constexpr unsigned long kWord = sizeof(unsigned long);

// The guard as the entry should have set it; outside the stack, so that the
// search never meets a copy of it.
unsigned char g_guard[kWord];

// The words above the buffer that are searched; read at run time, so that
// the compiler cannot see the accesses go past the buffer's end.
volatile unsigned long g_words_above = 8;

[[gnu::noinline]] int overflow() {
  alignas(kWord) char buffer[16];
  volatile unsigned long i = 0;  // every access to the buffer goes through it
  for (unsigned long n = 0; n < sizeof buffer; ++n) {
    i = n;
    buffer[i] = 1;
  }
  for (unsigned long word = sizeof buffer; word < sizeof buffer + g_words_above * kWord; word += kWord) {
    unsigned long same = 0;
    for (unsigned long b = 0; b < kWord; ++b) {
      i = word + b;
      same += static_cast<unsigned char>(buffer[i]) == g_guard[b] ? 1 : 0;
    }
    if (same == kWord) {
      for (unsigned long b = 0; b < kWord; ++b) {
        i = word + b;
        buffer[i] = 0;
      }
      break;
    }
  }
  asm volatile("" : : "r"(buffer) : "memory");
  return buffer[0] - 1;  // 0: it survived
}

}  // namespace

int quorvane::launch(long* sp) {
  char** e = reinterpret_cast<char**>(sp + 1) + sp[0] + 1;
  while (*e != nullptr) {
    ++e;
  }
  for (auto* aux = reinterpret_cast<unsigned long*>(e + 1); aux[0] != AT_NULL; aux += 2) {
    if (aux[0] == AT_RANDOM) {
      const auto* random = reinterpret_cast<const unsigned char*>(aux[1]);
      for (unsigned long b = 1; b < kWord; ++b) {
        g_guard[b] = random[b];
      }
    }
  }
  return overflow();
}
