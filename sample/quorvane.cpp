// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The least application the launcher can start: it insists on the two
// switches the launcher puts first and shows the vector it was given.
#include <cstdio>
#include <cstring>

#include "../src/utf8_text.h"

namespace {

void show(const char* arg) {
  std::fputc('"', stdout);
  for (const auto* p = reinterpret_cast<const unsigned char*>(arg); *p != 0;) {
    if (*p == '"' || *p == '\\') {
      std::printf("\\%c", *p++);
    } else if (*p >= 0x20 && *p < 0x7f) {
      std::fputc(*p++, stdout);
    } else if (const size_t len = utf8::text_length(p); len > 0) {
      std::fwrite(p, 1, len, stdout);
      p += len;
    } else {
      std::printf("\\x%02x", *p++);
    }
  }
  std::fputs("\"\n", stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3 || std::strcmp(argv[1], "--no-sandbox") != 0 ||
      std::strcmp(argv[2], "--class=quorvane") != 0) {
    std::fputs("quorvane: expected --no-sandbox --class=quorvane first; start me through the launcher\n",
               stderr);
    return 2;
  }
  for (int i = 0; i < argc; ++i) {
    std::printf("argv[%d] = ", i);
    show(argv[i]);
  }
  return 0;
}
