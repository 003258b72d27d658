// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Runs the launcher's code (quorvane::launch, from src/launch.cpp) in a
// world: the stack laid out as the kernel leaves it, with the two free words
// below it, every call answered by the model's kernel; and judges what it
// did against what the rules say it must.
#pragma once

#include <string>

#include "kernel_model.h"
#include "rules.h"

namespace harness {

model::Outcome run(const model::World& world);

// Why `got` is not what `expected` says, or "" where it is.
std::string judge(const model::Outcome& got, const rules::Expected& expected);

// Runs, judges, and stops the process with a report where they differ.
void check(const model::World& world, const char* who);

}  // namespace harness
