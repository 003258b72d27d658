// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The same lines as error_texts_launcher.cpp, from the C library of the
// machine the launcher is built for, in the C locale.
#include <cstdio>
#include <cstring>

int main() {
  for (int n = 1; n <= 4095; n = n == 1200 ? 4095 : n + 1) {
    std::printf("%d %s\n", n, std::strerror(n));
  }
  return std::fflush(stdout) != 0;
}
