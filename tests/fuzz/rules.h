// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// What the launcher must do in a world, by the rules of a start written out
// on their own (nothing here calls or includes the launcher's code): the
// calls it makes, in order, up to the execve or the line; what it starts,
// with which vector and environment; or which line it writes and with which
// status it returns.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kernel_model.h"

namespace rules {

struct Expected {
  // The calls, up to and including the execve, or the blocking of SIGPIPE
  // and SIGXFSZ that comes before the line; after those, only the line's
  // writes, readings of the clock and waits for room.
  std::vector<model::Call> calls;
  // The start, where one is made: its path, vector, environment and the
  // descriptors open at the execve. `replaced`: the execve succeeds.
  bool starts = false;
  bool replaced = false;
  std::string path;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::map<int, model::Descriptor> descriptors;
  // Otherwise, or where the execve fails: the status and the line, which
  // reaches standard error whole where `whole` (elsewhere at most a part of
  // it does).
  int status = 0;
  std::string line;
  bool whole = false;
};

Expected expect(const model::World& world);

// The line's form of a path: as rules.cpp escapes it.
std::string escaped(const std::string& path);

// The C library's untranslated text for `err`, or "Unknown error N".
std::string error_text(int err);

}  // namespace rules
