// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The texts of the launcher's failure lines, in one place: the launcher
// writes them, the tests and the fuzzers expect them, and the manual page's
// test holds DIAGNOSTICS to them. A line is the prefix, what failed (with
// a path, escaped, where the line names one), ": ", the system's text for
// the error, and a newline.
#pragma once

namespace messages {

inline constexpr char kPrefix[] = "[launcher] ";
// /proc/self/exe could not be read, or gave no whole, absolute text: status 1.
inline constexpr char kReadlink[] = "readlink /proc/self/exe";
// In a secure start, a closed standard descriptor could not be opened on
// the device that follows: status 1.
inline constexpr char kOpen[] = "open ";
// The application was not started: the target's path follows; status 127.
inline constexpr char kCouldNotStart[] = "could not start ";
// An error the C library has no text for: its number follows.
inline constexpr char kUnknownError[] = "Unknown error ";

}  // namespace messages
