// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Stands in for src/raw_syscall.h where the early start is fuzzed: the same
// raw::call, answered by the model's kernel instead of the real one. The
// early start is compiled from a copy of src/early_start.cpp that lies in a
// directory without the real header, so that this one is found first.
#pragma once

#include <sys/syscall.h>

#include "kernel_model.h"

namespace raw {

template <typename A = long, typename B = long, typename C = long, typename D = long, typename E = long>
inline long call(long number, A a = 0, B b = 0, C c = 0, D d = 0, E e = 0) {
  return model::syscall(number, (long)a, (long)b, (long)c, (long)d, (long)e);
}

// The real one keeps the compiler from copying a constant into a pool of its
// own; here the constant is simply read.
template <typename T>
inline const T* here(const T* c) {
  return c;
}

}  // namespace raw
