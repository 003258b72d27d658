// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The decision to start: the launcher's code runs in a world made of the
// input (kernel_model.h), and what it does is held against what the rules
// (rules.cpp, written on their own) say it must do there: the same calls in
// the same order up to the execve or the line, the same start (path, vector,
// environment, descriptors), or the same line and status.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  harness::check(model::world_of(data, size), "decision_fuzz");
  return 0;
}
