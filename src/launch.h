// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The launcher's one job, given the stack the kernel started it with.
#pragma once

namespace quorvane {

// Starts the application beside this file with the kernel's stack `sp`
// (argc, the arguments, the environment, the auxiliary vector), turning the
// argument vector into the application's in place, or returns the status to
// exit with after one line on standard error. The two words below `sp` are
// free for it to use.
int launch(long* sp);

}  // namespace quorvane
