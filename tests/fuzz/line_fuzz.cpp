// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The failure line's text: the launcher's code runs in a world made of the
// input (kernel_model.h) whose execve always fails and whose standard error
// takes every line whole, so that every run ends in a line; the line is
// judged by rules of its own, with the C library's strict UTF-8 decoder
// (iconv) as the judge of what is text: one line, well-formed UTF-8, no C0
// control but its closing newline, no DEL, no C1 control, no character that
// breaks or reorders a line; every escape well-formed, and unescaped the
// path is the application's path the kernel's text gives; and every
// character that may be shown as it is, is shown so.
#include <fcntl.h>
#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../src/messages.h"
#include "harness.h"
#include "kernel_model.h"

namespace {

const model::World* g_world = nullptr;

[[noreturn]] void fail(const char* why, const std::string& line) {
  std::fprintf(stderr, "line_fuzz: %s\nthe line: \"", why);
  for (const unsigned char c : line) {
    std::fprintf(stderr, c >= 0x20 && c < 0x7f && c != '\\' && c != '"' ? "%c" : "\\x%02x", c);
  }
  std::fprintf(stderr, "\"\n");
  if (g_world != nullptr) {
    model::describe(*g_world);
  }
  std::abort();
}

// One character at s (n bytes available), as iconv decodes it: its code
// point and length, or a length of 0 where s starts no well-formed character.
struct Char {
  unsigned cp;
  size_t len;
};
Char decode(const char* s, size_t n) {
  static const iconv_t to_utf32 = iconv_open("UTF-32LE", "UTF-8");
  if (to_utf32 == reinterpret_cast<iconv_t>(-1)) {
    fail("iconv cannot decode UTF-8 here", "");
  }
  unsigned char out[4];
  char* in = const_cast<char*>(s);
  char* o = reinterpret_cast<char*>(out);
  size_t left = n < 4 ? n : 4;
  const size_t had = left;
  size_t room = sizeof out;
  iconv(to_utf32, nullptr, nullptr, nullptr, nullptr);
  iconv(to_utf32, &in, &left, &o, &room);
  if (room != 0) {
    return {0, 0};  // nothing decoded: invalid or cut
  }
  return {out[0] | out[1] << 8U | out[2] << 16U | static_cast<unsigned>(out[3]) << 24U, had - left};
}

// Characters that break a line or reorder it as a viewer shows it.
bool moves_text(unsigned cp) {
  static constexpr unsigned kListed[] = {0x061c, 0x200e, 0x200f, 0x2028, 0x2029, 0x202a, 0x202b,
                                         0x202c, 0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069};
  for (const unsigned listed : kListed) {
    if (cp == listed) {
      return true;
    }
  }
  return false;
}

bool must_escape(unsigned cp) {
  return cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) || moves_text(cp);
}

// The path as the line shows it, unescaped, with for each of its bytes
// whether it was escaped.
struct Path {
  std::string bytes;
  std::vector<bool> escaped;
};
Path unescape(const std::string& shown, const std::string& line) {
  Path path;
  for (size_t i = 0; i < shown.size();) {
    if (shown[i] != '\\') {
      path.bytes += shown[i++];
      path.escaped.push_back(false);
      continue;
    }
    const char* named = "\\\\a\ab\bt\tn\nv\vf\fr\r";
    const char next = i + 1 < shown.size() ? shown[i + 1] : '\0';
    const char* at = next == '\0' ? nullptr : std::strchr(named, next);
    if (at != nullptr && (at - named) % 2 == 0) {
      path.bytes += at[1];
      i += 2;
    } else if (i + 3 < shown.size() && shown[i + 1] >= '0' && shown[i + 1] <= '3' && shown[i + 2] >= '0' &&
               shown[i + 2] <= '7' && shown[i + 3] >= '0' && shown[i + 3] <= '7') {
      const auto byte =
          static_cast<char>((shown[i + 1] - '0') << 6 | (shown[i + 2] - '0') << 3 | (shown[i + 3] - '0'));
      if (byte == '\\' || std::strchr("\a\b\t\n\v\f\r", byte) != nullptr) {
        fail("a byte that has a named escape is shown in octal", line);
      }
      path.bytes += byte;
      i += 4;
    } else {
      fail("a backslash starts no escape", line);
    }
    path.escaped.push_back(true);
  }
  return path;
}

// Each character of the path, judged afresh after anything that is not one.
void check_each_character(const Path& path, const std::string& line) {
  const std::string& p = path.bytes;
  for (size_t i = 0; i < p.size();) {
    const auto byte = static_cast<unsigned char>(p[i]);
    if (byte < 0x80) {
      const bool escape = byte < 0x20 || byte == 0x7f || byte == '\\';
      if (path.escaped[i] != escape) {
        fail(escape ? "an ASCII byte is shown raw that must be escaped" : "printable ASCII is escaped", line);
      }
      ++i;
      continue;
    }
    const Char c = decode(p.data() + i, p.size() - i);
    if (c.len == 0) {
      if (!path.escaped[i]) {
        fail("a byte that starts no well-formed character is shown raw", line);
      }
      ++i;
      continue;
    }
    const bool escape = must_escape(c.cp);
    for (size_t j = i; j < i + c.len; ++j) {
      if (path.escaped[j] != escape) {
        fail(escape ? "a control or a character that moves text is shown raw"
                    : "a printable character is escaped",
             line);
      }
    }
    i += c.len;
  }
}

// The whole line as a terminal gets it.
void check_text(const std::string& line) {
  if (line.empty() || line.back() != '\n') {
    fail("the line does not end with a newline", line);
  }
  for (size_t i = 0; i < line.size();) {
    const Char c = decode(line.data() + i, line.size() - i);
    if (c.len == 0) {
      fail("the line is not well-formed UTF-8", line);
    }
    if (must_escape(c.cp) && !(c.cp == '\n' && i + 1 == line.size())) {
      fail("the line holds a control or a character that moves text", line);
    }
    i += c.len;
  }
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The error's text must be that of one of the errors the model's calls
// answered, or of the launcher's own refusals.
bool known_error(const std::string& text, const model::Outcome& got) {
  std::vector<int> errors = got.answered;
  errors.insert(errors.end(), {ELOOP, EPERM, ENAMETOOLONG, EINVAL, EBADF});
  // A path the kernel marks deleted is not stat'ed (whatever lies at that
  // name now is not the running file), and where the running file cannot
  // be asked by descriptor either, the refusal gives the error a stat of a
  // deleted file's name gives.
  const std::string mark = " (deleted)";
  const std::string& exe = g_world->exe_text;
  if (exe.size() >= mark.size() && exe.compare(exe.size() - mark.size(), mark.size(), mark) == 0) {
    errors.push_back(ENOENT);
  }
  for (const int err : errors) {
    if (text == std::strerror(err)) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  model::World world = model::world_of(data, size);
  // Every start fails, and its line reaches standard error whole, in as
  // many writes as the pipe takes.
  if (world.exec_err == 0) {
    world.exec_err = ENOEXEC;
  }
  world.descriptors[2] = {model::Open::kPipe, {}, O_WRONLY};
  world.stuck = false;
  world.clock_fails = false;
  world.clock_step_ms = std::min(world.clock_step_ms, 60);  // three waits stay under the quarter second
  std::erase_if(world.pipe, [](const model::Answer& a) {
    return a.kind == model::Answer::kEpipe || a.kind == model::Answer::kEfbig;
  });
  g_world = &world;
  const model::Outcome got = harness::run(world);
  const std::string& line = got.stderr_text;
  const std::string& text = world.exe_text;

  check_text(line);
  if (got.end != model::Outcome::kReturned) {
    fail("the launcher does not return a status", line);
  }
  const size_t colon = line.rfind(": ");
  if (colon == std::string::npos || !known_error(line.substr(colon + 2, line.size() - colon - 3), got)) {
    fail("the error text is none the kernel gave", line);
  }
  const std::string readlink = std::string(messages::kPrefix) + messages::kReadlink + ": ";
  if (starts_with(line, readlink)) {
    if (got.status != 1 || colon + 2 != readlink.size() ||
        !(world.readlink_err != 0 || text.size() >= 4096 || text.empty() || text[0] != '/')) {
      fail("a readlink line, where the link's text is usable, or not status 1", line);
    }
    return 0;
  }
  const std::string open = std::string(messages::kPrefix) + messages::kOpen;
  if (starts_with(line, open)) {
    const Path path = unescape(line.substr(open.size(), colon - open.size()), line);
    if (got.status != 1 || (path.bytes != "/dev/full" && path.bytes != "/dev/null")) {
      fail("an open line of another file than the devices, or not status 1", line);
    }
    return 0;
  }
  const std::string start = std::string(messages::kPrefix) + messages::kCouldNotStart;
  if (got.status != 127 || !starts_with(line, start) || colon < start.size()) {
    fail("no start failure line, or not status 127", line);
  }
  const Path path = unescape(line.substr(start.size(), colon - start.size()), line);
  // The application beside the file the kernel's text names.
  const size_t slash = text.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
  if (path.bytes != dir + "/.quorvane") {
    fail("the path in the line, unescaped, is not the application's", line);
  }
  check_each_character(path, line);
  g_world = nullptr;
  return 0;
}
