// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Prints, for each error number from 1 to 1,200 and 4,095, the text the
// launcher would print for it, one "N text" line each, with the launcher's
// own entry and no C library, for error_texts_test.sh to compare with the C
// library's.
#include "../src/error_text.h"
#include "../src/launch.h"
#include "../src/system.h"

namespace {

char g_out[1 << 17];
char* g_end = g_out;

void put(const char* text) {
  while (*text != '\0') {
    *g_end++ = *text++;
  }
}

void put_number(unsigned n) {
  char digits[12];
  int used = 0;
  do {
    // By subtraction, as in the launcher: a division may be a library call.
    unsigned tens = 0;
    for (unsigned m = n; m >= 10; m -= 10) {
      ++tens;
    }
    digits[used++] = static_cast<char>('0' + (n - tens * 10));
    n = tens;
  } while (n != 0);
  while (used > 0) {
    const char d[2] = {digits[--used], '\0'};
    put(d);
  }
}

}  // namespace

int quorvane::launch(long*) {
  for (unsigned n = 1; n <= 4095; n = n == 1200 ? 4095 : n + 1) {
    put_number(n);
    put(" ");
    if (const char* text = error_text::of(static_cast<int>(n)); text != nullptr) {
      put(text);
    } else {
      put("Unknown error ");
      put_number(n);
    }
    put("\n");
  }
  for (const char* p = g_out; p < g_end;) {
    const long n = sys::write(1, p, static_cast<unsigned long>(g_end - p));
    if (n <= 0) {
      return 1;
    }
    p += n;
  }
  return 0;
}
