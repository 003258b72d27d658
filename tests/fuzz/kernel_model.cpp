// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
#include "kernel_model.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

// The launcher never frees its vector (the process is replaced or ends), and
// the fuzzer runs it again and again in one process: no leak to report.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace model {

Kernel k;

namespace {

// Errors a kernel, a filter or a file system may answer, and one that no
// error text names.
constexpr int kErrors[] = {ENOENT, EACCES, EPERM,   ENOSYS, ELOOP,   ENOTDIR,   ENAMETOOLONG, EMFILE,
                           EIO,    EINTR,  ENOEXEC, E2BIG,  ETXTBSY, EOVERFLOW, ESTALE,       4095};

constexpr unsigned long long kNoLimit = RLIM64_INFINITY;
constexpr unsigned long long kLimits[] = {0, (1 << 20) - 1, 1 << 20, 8 << 20, kNoLimit - 1};

// The model's open descriptors and what each one is.
std::map<int, File> descriptors;
int next_descriptor = 1000;

int error(FuzzedDataProvider& in) { return in.PickValueInArray(kErrors); }

// One time in `n`, as the input says; never where the input has run out, so
// that a short input is a start where nothing is unusual.
bool sometimes(FuzzedDataProvider& in, unsigned n) {
  return in.ConsumeIntegralInRange<unsigned>(0, n - 1) == n - 1;
}

File file(FuzzedDataProvider& in, unsigned long usual) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return {0, usual};
    case 1: return {0, 1};  // the launcher itself
    case 2: return {error(in), 0};
    default: return {0, usual + 10};  // yet another file
  }
}

void fill(struct stat* st, unsigned long ino) {
  std::memset(st, 0, sizeof *st);
  st->st_dev = 1;
  st->st_ino = ino;
  st->st_mode = S_IFREG | 0755;
  st->st_nlink = 1;
}

File at_path(const char* path) {
  if (path[0] == '\0') {
    return {ENOENT, 0};  // as the kernel answers an empty path without AT_EMPTY_PATH
  }
  if (std::strcmp(path, "/proc/self/exe") == 0) {
    return {0, 1};
  }
  if (k.readlink_err == 0 && k.exe_text == path) {
    return k.at_exe_text;
  }
  return k.elsewhere;
}

long read_link(const char* path, char* buf, size_t size) {
  if (std::strcmp(path, "/proc/self/exe") != 0) {
    return -EINVAL;  // nothing else is a link here
  }
  if (k.readlink_err != 0) {
    return -k.readlink_err;
  }
  // The kernel cuts the text to the buffer and says nothing.
  const size_t n = k.exe_text.size() < size ? k.exe_text.size() : size;
  std::memcpy(buf, k.exe_text.data(), n);
  return static_cast<long>(n);
}

long stat_of(File f, struct stat* st) {
  if (f.err != 0) {
    return -f.err;
  }
  fill(st, f.ino);
  return 0;
}

long stat_at(int dir, const char* path, struct stat* st, int flags) {
  if (path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0) {
    const auto it = descriptors.find(dir);
    return it == descriptors.end() ? -EBADF : stat_of(it->second, st);
  }
  return stat_of(at_path(path), st);
}

long open_at(const char* path) {
  File f{};
  if (std::strcmp(path, "/proc/self/exe") == 0) {
    if (k.open_err != 0) {
      return -k.open_err;
    }
    f = {k.fstat_err, 1};
  } else {
    f = at_path(path);
    if (f.err != 0) {
      return -f.err;
    }
  }
  descriptors[next_descriptor] = f;
  ++k.open_descriptors;
  return next_descriptor++;
}

long limit_of(int resource, rlimit64* limit) {
  if (k.limit_err != 0) {
    return -k.limit_err;
  }
  unsigned long long cur = kNoLimit;
  if (resource == RLIMIT_DATA) {
    cur = k.limits[0];
  } else if (resource == RLIMIT_AS) {
    cur = k.limits[1];
  } else if (resource == RLIMIT_STACK) {
    cur = k.limits[2];
  }
  limit->rlim_cur = cur;
  limit->rlim_max = kNoLimit;
  return 0;
}

long exec(const char* path, char* const argv[]) {
  k.exec.made = true;
  k.exec.path = path;
  k.exec.argv.clear();
  for (char* const* a = argv; *a != nullptr; ++a) {
    k.exec.argv.emplace_back(*a);
  }
  k.exec.open_descriptors = k.open_descriptors;
  k.exec.target = at_path(path);
  return -k.exec_err;
}

long c_result(long r) {
  if (r < 0) {
    errno = static_cast<int>(-r);
    k.answered.push_back(errno);
    return -1;
  }
  return r;
}

}  // namespace

void from_input(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  k = Kernel{};
  descriptors.clear();
  // Mostly a start where nothing is unusual; each unusual answer now and then.
  if (sometimes(in, 16)) {
    k.ids[1] = 0;
  }
  if (sometimes(in, 16)) {
    k.ids[3] = 0;
  }
  k.secure = sometimes(in, 16) ? 1 : 0;
  for (auto& limit : k.limits) {
    limit = sometimes(in, 8) ? in.PickValueInArray(kLimits) : kNoLimit;
  }
  k.limit_err = sometimes(in, 16) ? error(in) : 0;
  k.readlink_err = sometimes(in, 16) ? error(in) : 0;
  k.at_exe_text = sometimes(in, 4) ? file(in, 3) : File{0, 1};
  k.elsewhere = file(in, 2);
  if (sometimes(in, 8)) {
    k.elsewhere = k.at_exe_text;  // the target is the file the link's text now names
  }
  k.open_err = sometimes(in, 8) ? error(in) : 0;
  k.fstat_err = sometimes(in, 16) ? error(in) : 0;
  k.close_err = sometimes(in, 16) ? error(in) : 0;
  k.exec_err = error(in);
  k.failed_writes = sometimes(in, 8) ? in.ConsumeIntegralInRange(1, 3) : 0;
  k.full_writes = in.ConsumeIntegralInRange(0U, 7U);
  k.write_room = sometimes(in, 8) ? in.ConsumeIntegralInRange<size_t>(1, 64) : 0;
  const int argc = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < argc; ++i) {
    k.args.push_back(in.ConsumeRandomLengthString(16));
  }
  // Long texts are made, not given: a prefix of some length in front, of a
  // byte the input chooses.
  const size_t pad = sometimes(in, 4) ? in.ConsumeIntegralInRange<size_t>(0, 4200) : 0;
  const auto fill = static_cast<char>(in.ConsumeIntegralInRange(1, 255));
  std::string text = in.ConsumeRemainingBytesAsString();
  text.resize(std::strlen(text.c_str()));  // a link's text holds no NUL
  if (pad > 0) {
    text = "/" + std::string(pad, fill) + text;
  }
  k.exe_text = text;
}

void describe() {
  const auto file = [](const char* what, File f) {
    if (f.err != 0) {
      std::fprintf(stderr, "  %s: %s\n", what, std::strerror(f.err));
    } else {
      std::fprintf(stderr, "  %s: inode %lu%s\n", what, f.ino, f.ino == 1 ? ", the launcher" : "");
    }
  };
  std::fprintf(stderr, "the model's answers:\n  the link's text: %zu bytes, ending \"", k.exe_text.size());
  for (size_t i = k.exe_text.size() > 40 ? k.exe_text.size() - 40 : 0; i < k.exe_text.size(); ++i) {
    const auto c = static_cast<unsigned char>(k.exe_text[i]);
    std::fprintf(stderr, c >= 0x20 && c < 0x7f && c != '\\' && c != '"' ? "%c" : "\\x%02x", c);
  }
  std::fprintf(stderr, "\"; readlink: %s\n", k.readlink_err != 0 ? std::strerror(k.readlink_err) : "answers");
  std::fprintf(stderr, "  ids %lu %lu %lu %lu, secure %lu; limits: %s\n", k.ids[0], k.ids[1], k.ids[2],
               k.ids[3], k.secure, k.limit_err != 0 ? std::strerror(k.limit_err) : "answered");
  file("stat of the link's text", k.at_exe_text);
  file("stat of any other path", k.elsewhere);
  std::fprintf(stderr, "  open of /proc/self/exe: %s; its fstat: %s; close: %s\n",
               k.open_err != 0 ? std::strerror(k.open_err) : "opens",
               k.fstat_err != 0 ? std::strerror(k.fstat_err) : "answers",
               k.close_err != 0 ? std::strerror(k.close_err) : "closes");
  std::fprintf(stderr, "  execve: %s; argc %zu\n", std::strerror(k.exec_err), k.args.size());
}

long syscall(long number, long a, long b, long c, long d, long e) {
  (void)e;
  switch (number) {
#if defined(SYS_readlink)
    case SYS_readlink:
      return read_link(reinterpret_cast<const char*>(a), reinterpret_cast<char*>(b), static_cast<size_t>(c));
#endif
    case SYS_readlinkat:
      return read_link(reinterpret_cast<const char*>(b), reinterpret_cast<char*>(c), static_cast<size_t>(d));
#if defined(SYS_stat)
    case SYS_stat:
      return stat_of(at_path(reinterpret_cast<const char*>(a)), reinterpret_cast<struct stat*>(b));
    case SYS_lstat:
      return stat_of(at_path(reinterpret_cast<const char*>(a)), reinterpret_cast<struct stat*>(b));
#endif
    case SYS_fstat: return stat_at(static_cast<int>(a), "", reinterpret_cast<struct stat*>(b), AT_EMPTY_PATH);
    case SYS_newfstatat:
      return stat_at(static_cast<int>(a), reinterpret_cast<const char*>(b), reinterpret_cast<struct stat*>(c),
                     static_cast<int>(d));
#if defined(SYS_open)
    case SYS_open: return open_at(reinterpret_cast<const char*>(a));
#endif
    case SYS_openat: return open_at(reinterpret_cast<const char*>(b));
    case SYS_close: {
      if (descriptors.erase(static_cast<int>(a)) == 0) {
        return -EBADF;
      }
      --k.open_descriptors;
      return -k.close_err;  // closed even where close fails
    }
    case SYS_prlimit64:
      // Only reads of the launcher's own limits are answered.
      if (a != 0 || c != 0) {
        return -EPERM;
      }
      return d == 0 ? 0 : limit_of(static_cast<int>(b), reinterpret_cast<rlimit64*>(d));
#if defined(SYS_getrlimit)
    case SYS_getrlimit: return limit_of(static_cast<int>(a), reinterpret_cast<rlimit64*>(b));
#endif
    case SYS_execve: return exec(reinterpret_cast<const char*>(a), reinterpret_cast<char* const*>(b));
    default:
      std::fprintf(stderr, "model: no answer for system call %ld; teach kernel_model.cpp what it says\n",
                   number);
      std::abort();
  }
}

ssize_t readlink(const char* path, char* buf, size_t size) { return c_result(read_link(path, buf, size)); }
ssize_t readlinkat(int dir, const char* path, char* buf, size_t size) {
  return c_result(syscall(SYS_readlinkat, dir, reinterpret_cast<long>(path), reinterpret_cast<long>(buf),
                          static_cast<long>(size), 0));
}
int stat(const char* path, struct stat* st) {
  return static_cast<int>(c_result(stat_at(AT_FDCWD, path, st, 0)));
}
int lstat(const char* path, struct stat* st) {
  return static_cast<int>(c_result(stat_at(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW)));
}
int fstat(int fd, struct stat* st) { return static_cast<int>(c_result(stat_at(fd, "", st, AT_EMPTY_PATH))); }
int fstatat(int dir, const char* path, struct stat* st, int flags) {
  return static_cast<int>(c_result(stat_at(dir, path, st, flags)));
}
int open(const char* path, int, ...) { return static_cast<int>(c_result(open_at(path))); }
int openat(int, const char* path, int, ...) { return static_cast<int>(c_result(open_at(path))); }
int close(int fd) { return static_cast<int>(c_result(syscall(SYS_close, fd, 0, 0, 0, 0))); }
int getrlimit(int resource, struct rlimit* limit) {
  rlimit64 got{};
  const long r = limit_of(resource, &got);
  limit->rlim_cur = got.rlim_cur;
  limit->rlim_max = got.rlim_max;
  return static_cast<int>(c_result(r));
}
unsigned long getauxval(unsigned long type) {
  switch (type) {
    case AT_UID: return k.ids[0];
    case AT_EUID: return k.ids[1];
    case AT_GID: return k.ids[2];
    case AT_EGID: return k.ids[3];
    case AT_SECURE: return k.secure;
    default: errno = ENOENT; return 0;
  }
}
int execv(const char* path, char* const argv[]) { return static_cast<int>(c_result(exec(path, argv))); }
int execve(const char* path, char* const argv[], char* const[]) {
  return static_cast<int>(c_result(exec(path, argv)));
}
ssize_t write(int fd, const void* buf, size_t size) {
  if (fd != STDERR_FILENO) {
    std::fprintf(stderr, "model: the launcher wrote to descriptor %d\n", fd);
    std::abort();
  }
  if (k.failed_writes > 0) {
    --k.failed_writes;
    errno = (k.full_writes >> k.failed_writes & 1U) != 0 ? EAGAIN : EINTR;
    return -1;
  }
  const size_t n = k.write_room != 0 && k.write_room < size ? k.write_room : size;
  k.stderr_text.append(static_cast<const char*>(buf), n);
  return static_cast<ssize_t>(n);
}
int poll(struct pollfd* fds, nfds_t n, int timeout) {
  if (n != 1 || fds[0].fd != STDERR_FILENO || fds[0].events != POLLOUT || timeout <= 0) {
    std::fprintf(stderr, "model: a poll of %d descriptors, the first %d for %#x, for %d ms\n",
                 static_cast<int>(n), fds[0].fd, static_cast<unsigned>(fds[0].events), timeout);
    std::abort();
  }
  fds[0].revents = POLLOUT;
  return 1;
}
File answer(const char* path) { return at_path(path); }

}  // namespace model
