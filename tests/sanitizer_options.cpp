// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Built into the launcher where it is built with sanitizers for the tests
// (QUORVANE_SANITIZE). The argument vector is never freed on purpose (the
// process is replaced or ends), so leak detection would turn every failed
// start's status into its own; and the tests start the launcher with an
// environment of their own, so ASAN_OPTIONS from the caller never reaches it.
extern "C" [[gnu::visibility("default"), gnu::used]] const char* __asan_default_options() {
  return "detect_leaks=0";
}
