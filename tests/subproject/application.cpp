// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The embedding application: says that it is the one started, and with what.
#include <cstdio>

int main(int argc, char** argv) {
  std::printf("embedding application");
  for (int i = 1; i < argc; ++i) {
    std::printf(" %s", argv[i]);
  }
  std::printf("\n");
  return 0;
}
