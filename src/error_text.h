// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The system's text for an error number, untranslated, as the C library
// gives it: the texts were taken from the build machine's C library at build
// time, by name, and are numbered here by this machine's own headers.
#pragma once

#include "error_texts.h"  // generated: error_texts::kEntries and kTexts

namespace error_text {

// The text for `err`, or null where the C library has none.
inline const char* of(int err) {
  for (const auto& entry : error_texts::kEntries) {
    if (entry.number == err) {
      return error_texts::kTexts + entry.offset;
    }
  }
  return nullptr;
}

}  // namespace error_text
