// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The application stand-in for the benchmark: it starts and ends, so what is
// measured is the cost of getting it started.
int main() { return 0; }
