// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The four functions a compiler may call for copies and fills even in code
// that calls nothing itself (a zeroed array, a structure copied, a buffer
// that -ftrivial-auto-var-init fills), since no C library provides them here.
#include <stddef.h>

extern "C" {

[[gnu::used]] void* memcpy(void* to, const void* from, size_t n) {
  auto* t = static_cast<unsigned char*>(to);
  const auto* f = static_cast<const unsigned char*>(from);
  while (n-- > 0) {
    *t++ = *f++;
  }
  return to;
}

[[gnu::used]] void* memmove(void* to, const void* from, size_t n) {
  auto* t = static_cast<unsigned char*>(to);
  const auto* f = static_cast<const unsigned char*>(from);
  if (t < f) {
    while (n-- > 0) {
      *t++ = *f++;
    }
  } else {
    while (n-- > 0) {
      t[n] = f[n];
    }
  }
  return to;
}

[[gnu::used]] void* memset(void* to, int byte, size_t n) {
  auto* t = static_cast<unsigned char*>(to);
  while (n-- > 0) {
    *t++ = static_cast<unsigned char>(byte);
  }
  return to;
}

[[gnu::used]] int memcmp(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (; n > 0; --n, ++x, ++y) {
    if (*x != *y) {
      return *x < *y ? -1 : 1;
    }
  }
  return 0;
}

}  // extern "C"
