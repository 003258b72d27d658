// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// What the launcher and the benchmark's floor launcher agree on: where the
// application lies and what it is handed in front of the caller's
// arguments. Plain constants only, for code that has no library.
#pragma once

namespace layout {

// The kernel reports no path of PATH_MAX (4096) bytes or more, so one byte
// more than the longest text it reports is enough to tell a whole text from
// a cut one.
constexpr long kPathSize = 4096;

// The application, in the launcher's own directory.
constexpr char kAppName[] = "/.quorvane";

// The two switches the application gets before the caller's arguments.
constexpr char kNoSandbox[] = "--no-sandbox";
constexpr char kWmClass[] = "--class=quorvane";

// A copy of one of these texts, for code that wants it placed elsewhere
// (the launcher keeps the constants of a start beside its code).
template <unsigned long N>
struct Text {
  char bytes[N];
};
template <unsigned long N>
constexpr Text<N> copy_of(const char (&text)[N]) {
  Text<N> copy{};
  for (unsigned long i = 0; i < N; ++i) {
    copy.bytes[i] = text[i];
  }
  return copy;
}

}  // namespace layout
