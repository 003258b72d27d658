// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Starts the application that is installed as ".quorvane" beside this file,
// with two fixed switches in front of the caller's arguments.
#include "launch.h"

#include <linux/auxvec.h>

#include "error_text.h"
#include "layout.h"
#include "messages.h"
#include "system.h"
#include "utf8_text.h"

namespace {

constexpr long kPathSize = layout::kPathSize;

// The constants of a start lie beside the code, in a section that the
// linker's default layout puts into .text: among the read-only data they
// would cost a page fault of their own on every start. Read-only all the
// same: .text is never writable. Not on riscv64, whose linker shortens code
// and keeps the alignment of what follows, which data among it breaks.
#if defined(__riscv)
#define BESIDE_CODE
#else
#define BESIDE_CODE [[gnu::section(".text.quorvane_constants")]]
#endif
BESIDE_CODE constexpr char kSelfLink[] = "/proc/self/exe";
BESIDE_CODE constexpr char kDeleted[] = " (deleted)";
BESIDE_CODE constexpr auto kAppName = layout::copy_of(layout::kAppName);
BESIDE_CODE constexpr auto kNoSandbox = layout::copy_of(layout::kNoSandbox);
BESIDE_CODE constexpr auto kWmClass = layout::copy_of(layout::kWmClass);

// The constant at `c`, read where it lies: the compiler would rather copy
// the value it knows from a pool of its own among the read-only data.
template <typename T>
[[gnu::always_inline]] inline const T* here(const T* c) {
  asm("" : "+r"(c));
  return c;
}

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

// Writes `line` to standard error, where it can be written at all. A write
// the kernel takes in part goes on with the rest; one that fails is tried
// again only a few times, and on a non-blocking descriptor that is full,
// after waiting a little for room, so that a slow standard error holds the
// launcher up a quarter of a second at most and never takes its status. A
// blocking one that nobody drains can still hold it, as any program.
void write_line(const char* line, const char* end) {
  constexpr int kRetries = 32;              // failed writes, in all
  constexpr long long kWaitNs = 250000000;  // waiting for room, in all
  // The wait is measured from the first time there is no room: a line that
  // leaves at once needs no clock.
  __kernel_timespec start{};
  bool waiting = false;
  int retries = 0;
  for (const char* p = line; p < end;) {
    const long n = sys::write(2, p, static_cast<unsigned long>(end - p));
    if (n > 0) {
      p += n;  // the kernel took part of it: the rest follows
      continue;
    }
    const long err = n < 0 ? -n : 0;
    if ((err != EINTR && err != EAGAIN) || ++retries > kRetries) {
      return;  // nowhere to report to; the status still tells
    }
    if (err == EINTR) {
      continue;
    }
    __kernel_timespec now{};
    if (!sys::monotonic(&now)) {
      return;  // no means to bound the wait
    }
    if (!waiting) {
      start = now;
      waiting = true;
    }
    // A second or more is long past the bound, so no multiplication or
    // division of 64-bit numbers is needed, which 32-bit machines leave to
    // a library.
    const long long seconds = now.tv_sec - start.tv_sec;
    if (seconds < 0 || seconds > 1) {
      return;
    }
    const long long waited = (seconds == 1 ? 1000000000 : 0) + now.tv_nsec - start.tv_nsec;
    if (waited >= kWaitNs) {
      return;
    }
    // Rounded up, so that a wait never ends before its time and spins.
    int ms = 0;
    for (long long left = kWaitNs - waited; left > 0; left -= 1000000) {
      ++ms;
      // Hidden from the optimiser, which would count the steps with a
      // 64-bit division (Clang does, on 32-bit machines).
      asm("" : "+r"(left));
    }
    if (const long got = sys::wait_for_room(2, ms); got < 0 && got != -EINTR) {
      return;
    }
  }
}

// `value`, not negative, in decimal at `out`. By subtraction: a division
// could be a call into a library on 32-bit arm.
char* put_number(char* out, unsigned value) {
  static constexpr unsigned kPowers[] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                         10000,      1000,      100,      10,      1};
  char digits[11];
  int used = 0;
  for (const unsigned power : kPowers) {
    char digit = '0';
    while (value >= power) {
      value -= power;
      ++digit;
    }
    if (digit != '0' || used > 0 || power == 1) {
      digits[used++] = digit;
    }
  }
  digits[used] = '\0';
  return put(out, digits);
}

constexpr unsigned long long signal_bit(int sig) { return 1ULL << (sig - 1); }

// Writes "[launcher] <what>: <error text>", or with a path
// "[launcher] <what><path><tail>: <error text>", the path escaped, as one
// line in one write, so that concurrent failures never interleave (up to the
// 4,096 bytes a pipe takes at once), and returns `status`.
int report(int status, int err, const char* what, const char* path = nullptr, const char* tail = "") {
  // Only reached when no hand-over is left to make, so the application never
  // sees it: a standard error that nobody reads, or a file at its size
  // limit, must give the status, not death by SIGPIPE or SIGXFSZ.
  sys::block_signals(signal_bit(SIGPIPE) | signal_bit(SIGXFSZ));
  char* out = put(g_line, messages::kPrefix);
  out = put(out, what);
  if (path != nullptr) {
    out = put(put_escaped(out, path), tail);
  }
  out = put(out, ": ");
  if (const char* text = error_text::of(err); text != nullptr) {
    out = put(out, text);
  } else {
    out = put_number(put(out, messages::kUnknownError), static_cast<unsigned>(err));
  }
  out = put(out, "\n");
  write_line(g_line, out);
  return status;
}

// 127 is the shell's status for a command that could not be started, so
// callers can tell it from any status the application returns itself.
constexpr int kNotStarted = 127;

// "[launcher] could not start <target>: <error text>", status 127. `target`
// is the application's path, or, with `tail`, the directory it lies in.
int could_not_start(int err, const char* target, const char* tail = "") {
  return report(kNotStarted, err, messages::kCouldNotStart, target, tail);
}

bool same_text(const char* a, const char* b) {
  for (; *a == *b; ++a, ++b) {
    if (*a == '\0') {
      return true;
    }
  }
  return false;
}

// Whether the kernel's text of /proc/self/exe ends as the kernel ends the
// name of a file deleted since it was started.
bool marked_deleted(const char* self, long n) {
  constexpr long kMarkLength = sizeof kDeleted - 1;
  return n >= kMarkLength && same_text(self + n - kMarkLength, here(kDeleted));
}

// What the launcher's own name, `self` (`n` bytes) as the kernel gave it,
// leads to, into `me`: 0, or -errno where it leads nowhere or is marked
// deleted. An emulator that stands in for the kernel gives the emulated
// file's name, so this holds there too. Taken before the name is written
// over with the target's.
long what_self_leads_to(const char* self, long n, sys::FileId* me) {
  return marked_deleted(self, n) ? -ENOENT : sys::file_id(AT_FDCWD, self, 0, me);
}

// Whether `target` may be started as far as a loop goes: 0 where it is not
// this very file, ELOOP where it is, and the error that stopped the check
// where no means could tell. A .quorvane that is the launcher, through links
// or as a hard link, would start the launcher again and again, so an
// unanswered check never lets the start on. The launcher is `me`, what its
// own name leads to, or where that failed (`self_err`), what the open
// /proc/self/exe is. Why a name that leads to another file lets no loop
// through: CONTRIBUTING.md, Design notes.
int why_not_start(const char* target, long self_err, sys::FileId me) {
  sys::FileId app;
  if (const long got = sys::file_id(AT_FDCWD, target, 0, &app); got != 0) {
    // Even "no such file" is no answer: a filter or a file system may say
    // so of a target that is there, and may be the launcher. A target that
    // really is missing gets the line its failed exec would give.
    return static_cast<int>(-got);
  }
  if (self_err != 0) {
    // /proc/self/exe opens the running file even where its name no longer
    // leads to it; O_PATH needs no read permission, and an emulator answers
    // the open with the emulated file. Closed here, not left to
    // close-on-exec, which tools such as valgrind drop on this descriptor.
    // Where it cannot be had (at the descriptor limit, under a filter), the
    // name's error is the refusal's.
    const long fd = sys::open(here(kSelfLink), O_PATH | O_CLOEXEC);
    if (fd < 0) {
      return static_cast<int>(-self_err);
    }
    const long got = sys::file_id(static_cast<int>(fd), "", AT_EMPTY_PATH, &me);
    sys::close(static_cast<int>(fd));
    if (got != 0) {
      return static_cast<int>(-self_err);
    }
  }
  return app == me ? ELOOP : 0;
}

// A loop that the self check cannot see (a .quorvane that is another copy of
// the launcher leading back, or a script whose #! line names the launcher)
// puts the two switches in front once a round, with the script's own path
// before them where the kernel ran a script. A start whose caller's
// arguments already begin with this many such rounds is refused: no caller
// passes a thousand copies of them.
constexpr long kMostRounds = 1000;

bool looping(const char* target, char* const* args, long count) {
  long rounds = 0;
  for (long i = 0; rounds < kMostRounds; ++rounds) {
    if (i < count && same_text(args[i], target)) {
      ++i;
    }
    if (i + 1 >= count || !same_text(args[i], here(kNoSandbox.bytes)) ||
        !same_text(args[i + 1], here(kWmClass.bytes))) {
      break;
    }
    i += 2;
  }
  return rounds >= kMostRounds;
}

// The variables the C library removes from the environment in a secure
// start: the union of glibc 2.36's and 2.41's lists (its unsecvars.h, and
// the tunables it erases there, MALLOC_CHECK_ and LD_HWCAP_MASK in 2.36;
// 2.41 drops GLIBC_TUNABLES, which 2.36 rewrites). One string, so that the
// file holds no table of pointers to relocate.
constexpr char kUnsafeInSecureStart[] =
    "GCONV_PATH\0GETCONF_DIR\0GLIBC_TUNABLES\0HOSTALIASES\0LD_AUDIT\0LD_BIND_NOT\0LD_BIND_NOW\0"
    "LD_DEBUG\0LD_DEBUG_OUTPUT\0LD_DYNAMIC_WEAK\0LD_HWCAP_MASK\0LD_LIBRARY_PATH\0LD_ORIGIN_PATH\0"
    "LD_PRELOAD\0LD_PROFILE\0LD_SHOW_AUXV\0LD_USE_LOAD_BIAS\0LD_VERBOSE\0LD_WARN\0LOCALDOMAIN\0"
    "LOCPATH\0MALLOC_ARENA_MAX\0MALLOC_ARENA_TEST\0MALLOC_CHECK_\0MALLOC_MMAP_MAX_\0"
    "MALLOC_MMAP_THRESHOLD_\0MALLOC_PERTURB_\0MALLOC_TOP_PAD_\0MALLOC_TRACE\0MALLOC_TRIM_THRESHOLD_\0"
    "NIS_PATH\0NLSPATH\0RESOLV_HOST_CONF\0RES_OPTIONS\0TMPDIR\0TZDIR\0";

// Whether the environment entry `entry` sets one of the variables above.
bool unsafe_in_secure_start(const char* entry) {
  for (const char* name = kUnsafeInSecureStart; *name != '\0';) {
    long i = 0;
    while (name[i] != '\0' && entry[i] == name[i]) {
      ++i;
    }
    if (name[i] == '\0' && entry[i] == '=') {
      return true;
    }
    while (*name++ != '\0') {
    }
  }
  return false;
}

// What the C library does before main() in a secure start: the variables
// above leave the environment, in place and in order, and a closed standard
// descriptor is opened on a device, as the C library opens it (input
// write-only on /dev/full, output and error read-only on /dev/null), so
// that no file the application opens next takes its number. 0, or the
// status after a line where a descriptor cannot be opened.
int clean_secure_start(char** envp) {
  char** kept = envp;
  for (char** e = envp; *e != nullptr; ++e) {
    if (!unsafe_in_secure_start(*e)) {
      *kept++ = *e;
    }
  }
  *kept = nullptr;
  for (int fd = 0; fd <= 2; ++fd) {
    if (sys::descriptor_flags(fd) != -EBADF) {
      continue;
    }
    const char* const device = fd == 0 ? "/dev/full" : "/dev/null";
    const long got = sys::open(device, (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOFOLLOW);
    if (got != fd) {
      return report(1, got < 0 ? static_cast<int>(-got) : EBADF, messages::kOpen, device);
    }
  }
  return 0;
}

}  // namespace

int quorvane::launch(long* sp) {
  const long argc = sp[0];
  char** const argv = reinterpret_cast<char**>(sp + 1);
  char** const envp = argv + argc + 1;
  char** env_end = envp;
  while (*env_end != nullptr) {
    ++env_end;
  }
  // The kernel's own record of this start: the ids, and whether it is secure.
  // Where a record of the ids is missing, they are taken as changed.
  unsigned long ids[4] = {};
  unsigned recorded = 0;     // a bit for each of the four
  unsigned long secure = 1;  // without a record, as if it were
  for (auto* aux = reinterpret_cast<unsigned long*>(env_end + 1); aux[0] != AT_NULL; aux += 2) {
    if (aux[0] >= AT_UID && aux[0] <= AT_EGID) {
      ids[aux[0] - AT_UID] = aux[1];
      recorded |= 1U << (aux[0] - AT_UID);
    } else if (aux[0] == AT_SECURE) {
      secure = aux[1];
    }
  }
  if (secure != 0) {
    if (const int status = clean_secure_start(envp); status != 0) {
      return status;
    }
  }

  // The link's text, and then, written over its name, the target: one
  // buffer, one page of stack less to fault in.
  char path[kPathSize];
  const long n = sys::readlink(here(kSelfLink), path, sizeof path);
  if (n < 0 || n == kPathSize || n == 0 || path[0] != '/') {
    // A text that fills the buffer may have been cut, and a cut text could
    // name another directory; one that is not absolute would be looked up
    // from the working directory: never go on with either.
    int err = EINVAL;  // empty, or not absolute
    if (n < 0) {
      err = static_cast<int>(-n);
    } else if (n == kPathSize) {
      err = ENAMETOOLONG;
    }
    return report(1, err, messages::kReadlink);
  }
  path[n] = '\0';

  // The link as the kernel reports it is the file itself, never a symbolic
  // link to it and never argument 0, which the caller chooses freely. Its
  // directory as dirname() gives it ("/" for a file in the root, after which
  // the name goes): the kernel's texts are absolute, without a trailing
  // slash.
  long dir_len = n - 1;
  while (path[dir_len] != '/') {
    --dir_len;
  }
  const long name_at = dir_len == 0 ? 1 : dir_len;
  constexpr long kNameSize = sizeof kAppName.bytes;  // with its closing null
  if (name_at + kNameSize > kPathSize) {
    // A cut path could name a file that is not the application.
    path[name_at] = '\0';
    return could_not_start(ENAMETOOLONG, path, layout::kAppName);
  }
  char* const target = path;
  const auto form_target = [&] {
    const char* const name = here(kAppName.bytes);
    for (long i = 0; i < kNameSize; ++i) {
      target[name_at + i] = name[i];
    }
  };

  // Installed setuid or setgid by mistake, the launcher would start whatever
  // lies beside it as another user with the caller's arguments.
  if (recorded != 0xf || ids[0] != ids[1] || ids[2] != ids[3]) {
    form_target();
    return could_not_start(EPERM, target);
  }
  sys::FileId me;
  const long self_err = what_self_leads_to(path, n, &me);
  form_target();
  if (const int err = why_not_start(target, self_err, me); err != 0) {
    return could_not_start(err, target);
  }
  if (argc > 1 && looping(target, argv + 1, argc - 1)) {
    return could_not_start(ELOOP, target);
  }

  // One slot below argc, the kernel's vector already holds the caller's
  // arguments 1 onward at slots 3 onward, and its closing null: only slots
  // 0 to 2 (the free word below the stack, argc and argument 0) change. With
  // no argument 0 at all, the three entries and the null stand alone. The
  // kernel only reads the switches.
  const char* alone[4] = {nullptr, nullptr, nullptr, nullptr};
  const char** vector = argc >= 1 ? reinterpret_cast<const char**>(sp - 1) : alone;
  vector[0] = target;
  vector[1] = here(kNoSandbox.bytes);
  vector[2] = here(kWmClass.bytes);
  const long got = sys::execve(target, vector, envp);
  return could_not_start(static_cast<int>(-got), target);
}
