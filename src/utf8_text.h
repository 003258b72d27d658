// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Which bytes of a name can be shown on a terminal as they are.
#pragma once

#include <stddef.h>

namespace utf8 {

// Whether a well-formed character would break the line or reorder it as a
// viewer shows it: the line and paragraph separators, which some log viewers
// break lines at, and the bidirectional controls (marks, embeddings,
// overrides and isolates), which make a path read in another order.
inline bool moves_text(unsigned cp) {
  return cp == 0x061c || cp == 0x200e || cp == 0x200f || (cp >= 0x2028 && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// Length of the well-formed UTF-8 character at s that is printable text, or 0
// where s starts a byte to escape: an invalid or cut sequence, an overlong
// form, a surrogate, a C1 control (U+0080 to U+009F), which terminals obey
// like ESC, or a character that moves text (above). ASCII is the caller's to
// judge.
inline size_t text_length(const unsigned char* s) {
  size_t len = 0;
  unsigned min = 0;
  unsigned cp = 0;
  if (s[0] >= 0xc2 && s[0] <= 0xdf) {
    len = 2, min = 0xa0, cp = s[0] & 0x1fU;
  } else if (s[0] >= 0xe0 && s[0] <= 0xef) {
    len = 3, min = 0x800, cp = s[0] & 0x0fU;
  } else if (s[0] >= 0xf0 && s[0] <= 0xf4) {
    len = 4, min = 0x10000, cp = s[0] & 0x07U;
  } else {
    return 0;
  }
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xc0U) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (s[i] & 0x3fU);
  }
  return cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || moves_text(cp) ? 0 : len;
}

}  // namespace utf8
