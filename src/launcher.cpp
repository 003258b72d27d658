// Starts the application that is installed as ".quorvane" beside this file,
// with two fixed switches in front of the caller's arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgen.h>
#include <unistd.h>

namespace {

// The kernel reports no path of PATH_MAX (4096) bytes or more, so one byte more
// than the longest text it reports is enough to tell a whole text from a cut one.
constexpr size_t kPathSize = 4096;

// Each byte of a path becomes at most four in the failure line.
constexpr size_t kEscapedSize = 4 * kPathSize;

// Control bytes in a directory name must neither break the failure line nor
// reach the terminal as escape sequences; every other byte is kept as it is.
void escape(const char* in, char* out) {
  for (; *in != '\0'; ++in) {
    const auto c = static_cast<unsigned char>(*in);
    const char* named = nullptr;
    switch (c) {
      case '\\': named = "\\\\"; break;
      case '\a': named = "\\a"; break;
      case '\b': named = "\\b"; break;
      case '\t': named = "\\t"; break;
      case '\n': named = "\\n"; break;
      case '\v': named = "\\v"; break;
      case '\f': named = "\\f"; break;
      case '\r': named = "\\r"; break;
      default: break;
    }
    if (named != nullptr) {
      *out++ = named[0];
      *out++ = named[1];
    } else if (c < 0x20 || c == 0x7f) {
      // Three octal digits, so that a following digit is never read as part of it.
      *out++ = '\\';
      *out++ = static_cast<char>('0' + (c >> 6));
      *out++ = static_cast<char>('0' + ((c >> 3) & 7));
      *out++ = static_cast<char>('0' + (c & 7));
    } else {
      *out++ = static_cast<char>(c);
    }
  }
  *out = '\0';
}

// 127 is the shell's status for a command that could not be started, so
// callers can tell it from any status the application returns itself.
int start_failed(const char* dir, int err) {
  char shown[kEscapedSize];
  escape(dir, shown);
  // One write, so the line is never split by other output to the same stream.
  std::fprintf(stderr, "[launcher] could not start %s/.quorvane: %s\n", shown,
               std::strerror(err));
  return 127;
}

}  // namespace

int main(int argc, char* argv[]) {
  char self[kPathSize];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  if (n < 0 || static_cast<size_t>(n) == sizeof self) {
    // A text that fills the buffer may have been cut, and a cut text could
    // name another directory: never go on with it.
    if (n >= 0) {
      errno = ENAMETOOLONG;
    }
    std::perror("[launcher] readlink /proc/self/exe");
    return 1;
  }
  self[n] = '\0';

  // The link as the kernel reports it is the file itself, never a symbolic
  // link to it and never argument 0, which the caller chooses freely.
  const char* dir = dirname(self);

  char target[kPathSize];
  const int len = std::snprintf(target, sizeof target, "%s/.quorvane", dir);
  if (len < 0 || static_cast<size_t>(len) >= sizeof target) {
    // A cut path could name a file that is not the application.
    return start_failed(dir, ENAMETOOLONG);
  }

  // argc + 4 holds the three fixed entries, the caller's argc - 1 arguments
  // and the closing null, even for argc 0. Never freed: the process is
  // replaced or ends.
  auto** args = static_cast<char**>(std::calloc(static_cast<size_t>(argc) + 4, sizeof(char*)));
  if (args == nullptr) {
    std::perror("[launcher] calloc");
    return 1;
  }
  static char no_sandbox[] = "--no-sandbox";
  static char wm_class[] = "--class=quorvane";
  args[0] = target;
  args[1] = no_sandbox;
  args[2] = wm_class;
  for (int i = 1; i < argc; ++i) {
    args[i + 2] = argv[i];
  }

  execv(target, args);
  return start_failed(dir, errno);
}
