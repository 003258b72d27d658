// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Starts the application that is installed as ".quorvane" beside this file,
// with two fixed switches in front of the caller's arguments.
#include <fcntl.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/stat.h>

#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "layout.h"
#include "utf8_text.h"

namespace {

constexpr size_t kPathSize = layout::kPathSize;

// A byte of the path becomes at most four in the line; the rest is a fixed
// prefix, "/.quorvane: " and the system's short error text. The line lives
// outside the stack, so that a failed start needs no more stack than a
// successful one.
char g_line[4 * kPathSize + 256];

// Copies `text` to `out`, never past the end of the line.
char* put(char* out, const char* text) {
  char* const end = g_line + sizeof g_line;
  while (*text != '\0' && out < end) {
    *out++ = *text++;
  }
  return out;
}

// Control bytes in a directory name must neither break the line nor reach the
// terminal as escape sequences, nor may characters that break or reorder it
// (utf8::text_length says which); a backslash is doubled so that the escapes
// stay unambiguous, and printable text, UTF-8 included, is kept as it is.
char* put_escaped(char* out, const char* path) {
  for (const auto* p = reinterpret_cast<const unsigned char*>(path); *p != '\0';) {
    char esc[5] = {'\\', 0, 0, 0, 0};
    switch (*p) {
      case '\\': esc[1] = '\\'; break;
      case '\a': esc[1] = 'a'; break;
      case '\b': esc[1] = 'b'; break;
      case '\t': esc[1] = 't'; break;
      case '\n': esc[1] = 'n'; break;
      case '\v': esc[1] = 'v'; break;
      case '\f': esc[1] = 'f'; break;
      case '\r': esc[1] = 'r'; break;
      default: break;
    }
    if (esc[1] != 0) {
      ++p;
    } else if (*p >= 0x20 && *p < 0x7f) {
      esc[0] = static_cast<char>(*p++);
    } else if (const size_t len = utf8::text_length(p); len > 0) {
      for (size_t i = 0; i < len; ++i) {
        esc[i] = static_cast<char>(*p++);
      }
    } else {
      // Three octal digits, so that a following digit is never read as part of it.
      esc[1] = static_cast<char>('0' + (*p >> 6));
      esc[2] = static_cast<char>('0' + ((*p >> 3) & 7));
      esc[3] = static_cast<char>('0' + (*p & 7));
      ++p;
    }
    out = put(out, esc);
  }
  return out;
}

// Writes `line` to standard error, where it can be written at all, and
// never for long: a standard error that is slow or refuses must neither hold
// the launcher up nor take its status. A write the kernel takes in part goes
// on with the rest; one that fails is tried again only a few times, and on a
// non-blocking descriptor that is full, after waiting a little for room.
void write_line(const char* line, const char* end) {
  constexpr int kRetries = 32;              // failed writes, in all
  constexpr long long kWaitNs = 250000000;  // waiting for room, in all: a quarter of a second
  // The wait is measured from the first time there is no room: a line that
  // leaves at once needs no clock.
  timespec start{};
  bool waiting = false;
  int retries = 0;
  for (const char* p = line; p < end;) {
    const ssize_t n = write(STDERR_FILENO, p, static_cast<size_t>(end - p));
    if (n > 0) {
      p += n;  // the kernel took part of it: the rest follows
      continue;
    }
    const int err = n < 0 ? errno : 0;
    if ((err != EINTR && err != EAGAIN && err != EWOULDBLOCK) || ++retries > kRetries) {
      return;  // nowhere to report to; the status still tells
    }
    if (err == EINTR) {
      continue;
    }
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
      return;  // no means to bound the wait
    }
    if (!waiting) {
      start = now;
      waiting = true;
    }
    const long long waited = (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
    if (waited >= kWaitNs) {
      return;
    }
    pollfd out = {STDERR_FILENO, POLLOUT, 0};
    // Rounded up, so that a wait never ends before its time and spins.
    if (poll(&out, 1, static_cast<int>((kWaitNs - waited + 999999) / 1000000)) < 0 && errno != EINTR) {
      return;
    }
  }
}

// Writes "[launcher] <what>: <error text>", or with a path
// "[launcher] <what><path><tail>: <error text>", the path escaped, as one
// line in one write, so that concurrent failures never interleave, and
// returns `status`.
int report(int status, int err, const char* what, const char* path = nullptr, const char* tail = "") {
  // Only reached when no hand-over is left to make, so the application never
  // sees it: a standard error that nobody reads, or a file at its size
  // limit, must give the status, not death by SIGPIPE or SIGXFSZ.
  sigset_t quiet;
  sigemptyset(&quiet);
  sigaddset(&quiet, SIGPIPE);
  sigaddset(&quiet, SIGXFSZ);
  sigprocmask(SIG_BLOCK, &quiet, nullptr);

  // The untranslated text needs neither the locale's catalogue nor its stack.
  const char* text = strerrordesc_np(err);
  char unknown[32];
  if (text == nullptr) {
    std::snprintf(unknown, sizeof unknown, "Unknown error %d", err);
    text = unknown;
  }
  char* out = put(g_line, "[launcher] ");
  out = put(out, what);
  if (path != nullptr) {
    out = put(put_escaped(out, path), tail);
  }
  out = put(put(put(out, ": "), text), "\n");
  write_line(g_line, out);
  return status;
}

// 127 is the shell's status for a command that could not be started, so
// callers can tell it from any status the application returns itself.
constexpr int kNotStarted = 127;

// "[launcher] could not start <target>: <error text>", status 127. `target`
// is the application's path, or, with `tail`, the directory it lies in.
int could_not_start(int err, const char* target, const char* tail = "") {
  return report(kNotStarted, err, "could not start ", target, tail);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the kernel's text of /proc/self/exe ends as the kernel ends the
// name of a file deleted since it was started.
bool marked_deleted(const char* self) {
  constexpr char kMark[] = " (deleted)";
  const size_t len = std::strlen(self);
  return len >= sizeof kMark - 1 && std::strcmp(self + len - (sizeof kMark - 1), kMark) == 0;
}

// Whether `target` may be started as far as a loop goes: 0 where it is not
// this very file, ELOOP where it is, and the error that stopped the check
// where no means could tell. A .quorvane that is the launcher, through links
// or as a hard link, would start the launcher again and again until the
// vector grows too long, so an unanswered check never lets the start on.
//
// The launcher is what its own name, `self` as the kernel gave it, leads to:
// one stat, taken before the target's, as the early start takes it. An
// emulator that stands in for the kernel gives the emulated file's name, so
// this holds there too (a stat of /proc/self/exe itself would see the
// emulator). Where the name leads nowhere or is marked deleted, the running
// file is asked by descriptor instead.
//
// The name leads to another file than the running one only where it changed
// since the start (the launcher renamed away and something else put there,
// between the readlink and the stat), or where the kernel gave a name from
// outside this process's root (a file started by descriptor from a chroot).
// A .quorvane that is the launcher is then started once more, but that start
// cannot go on in a loop: it runs the file the kernel has just found at the
// target's path from this root, so its own name leads back to that file and
// it refuses, unless the directory changes again in that same moment (and
// every round adds the two switches, so even that ends at "Argument list
// too long"). Who can change the directory so can as well put anything at
// .quorvane between this check and the execve (a script that starts the
// launcher again), so the exact answer the descriptor gave, for a start
// that is made by path all the same, closed no window that this leaves
// open.
int why_not_start(const char* target, const char* self) {
  struct stat me {};
  int self_err = 0;
  if (marked_deleted(self)) {
    self_err = ENOENT;
  } else if (stat(self, &me) != 0) {
    self_err = errno;
  }
  struct stat app {};
  if (stat(target, &app) != 0) {
    // Even "no such file" is no answer: a filter or a file system may say
    // so of a target that is there, and may be the launcher. A target that
    // really is missing gets the line its failed exec would give.
    return errno;
  }
  if (self_err != 0) {
    // /proc/self/exe opens the running file even where its name no longer
    // leads to it; O_PATH needs no read permission, and an emulator answers
    // the open with the emulated file. Closed here, not left to
    // close-on-exec, which tools such as valgrind drop on this descriptor.
    // Where it cannot be had (at the descriptor limit, under a filter), the
    // name's error is the refusal's.
    const int fd = open("/proc/self/exe", O_PATH | O_CLOEXEC);
    if (fd < 0) {
      return self_err;
    }
    const int got = fstat(fd, &me);
    close(fd);
    if (got != 0) {
      return self_err;
    }
  }
  return same_file(app, me) ? ELOOP : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  char self[kPathSize];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  if (n < 0 || static_cast<size_t>(n) == sizeof self) {
    // A text that fills the buffer may have been cut, and a cut text could
    // name another directory: never go on with it.
    return report(1, n < 0 ? errno : ENAMETOOLONG, "readlink /proc/self/exe");
  }
  self[n] = '\0';

  // The link as the kernel reports it is the file itself, never a symbolic
  // link to it and never argument 0, which the caller chooses freely. Its
  // directory as dirname() gives it, with the text itself kept for the loop
  // check: the kernel's texts are absolute, without a trailing slash.
  const char* dir = self;
  int dir_len = 1;
  if (const char* slash = std::strrchr(self, '/'); slash == nullptr) {
    dir = ".";
  } else if (slash == self) {
    dir = "/";
  } else {
    dir_len = static_cast<int>(slash - self);
  }
  char target[kPathSize];
  const int len = std::snprintf(target, sizeof target, "%.*s%s", dir_len, dir, layout::kAppName);
  if (len < 0 || static_cast<size_t>(len) >= sizeof target) {
    // A cut path could name a file that is not the application.
    self[dir_len] = '\0';
    return could_not_start(ENAMETOOLONG, dir, layout::kAppName);
  }

  // Installed setuid or setgid by mistake, the launcher would start whatever
  // lies beside it as another user with the caller's arguments. The kernel's
  // own record of the ids at this start needs no system call.
  if (getauxval(AT_UID) != getauxval(AT_EUID) || getauxval(AT_GID) != getauxval(AT_EGID)) {
    return could_not_start(EPERM, target);
  }

  if (const int err = why_not_start(target, self); err != 0) {
    return could_not_start(err, target);
  }

  // argc + 4 holds the three fixed entries, the caller's argc - 1 arguments
  // and the closing null, even for argc 0. Never freed: the process is
  // replaced or ends.
  auto** args = static_cast<char**>(std::calloc(static_cast<size_t>(argc) + 4, sizeof(char*)));
  if (args == nullptr) {
    return report(1, errno, "calloc");
  }
  // execv() only reads the switches.
  args[0] = target;
  args[1] = const_cast<char*>(layout::kNoSandbox);
  args[2] = const_cast<char*>(layout::kWmClass);
  for (int i = 1; i < argc; ++i) {
    args[i + 2] = argv[i];
  }

  execv(target, args);
  return could_not_start(errno, target);
}
