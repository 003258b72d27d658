// The least application the launcher can start: it insists on the two
// switches the launcher puts first and shows the vector it was given.
#include <cstdio>
#include <cstring>

namespace {

// Length of the valid UTF-8 sequence at s, or 0 where the byte there does not
// start one; such bytes are shown escaped so every argument prints exactly.
int utf8_length(const unsigned char* s) {
  int len = 0;
  unsigned min = 0;
  unsigned cp = 0;
  if (s[0] >= 0xc2 && s[0] <= 0xdf) {
    len = 2, min = 0x80, cp = s[0] & 0x1fU;
  } else if (s[0] >= 0xe0 && s[0] <= 0xef) {
    len = 3, min = 0x800, cp = s[0] & 0x0fU;
  } else if (s[0] >= 0xf0 && s[0] <= 0xf4) {
    len = 4, min = 0x10000, cp = s[0] & 0x07U;
  } else {
    return 0;
  }
  for (int i = 1; i < len; ++i) {
    if ((s[i] & 0xc0U) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (s[i] & 0x3fU);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    return 0;
  }
  return len;
}

void show(const char* arg) {
  std::fputc('"', stdout);
  for (const auto* p = reinterpret_cast<const unsigned char*>(arg); *p != 0;) {
    if (*p == '"' || *p == '\\') {
      std::printf("\\%c", *p++);
    } else if (*p >= 0x20 && *p < 0x7f) {
      std::fputc(*p++, stdout);
    } else if (const int len = utf8_length(p); len > 0) {
      std::fwrite(p, 1, static_cast<size_t>(len), stdout);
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
