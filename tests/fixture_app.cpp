// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Stand-in for the application in the tests: reports on standard output what
// it was handed, in a form that keeps every byte, then ends as it is told.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// (Not "%s": under -fsanitize=undefined GCC warns of a null argument that
// its own checks made up.)
void field(const char* s) {
  std::printf("%zu ", std::strlen(s));
  std::fputs(s, stdout);
  std::putchar('\n');
}

void status_line(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  const size_t keylen = std::strlen(key);
  while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, key, keylen) == 0) {
      std::printf("%s", line);
    }
  }
  if (f != nullptr) {
    std::fclose(f);
  }
}

// Kept out of main, so that a start with FIXTURE_QUICK needs no more stack
// than the C library's own start-up.
[[gnu::noinline]] int report(int argc, char* argv[]) {
  // Read the controls before anything else could disturb the environment.
  const char* exit_with = std::getenv("FIXTURE_EXIT");
  const char* die_by = std::getenv("FIXTURE_SIGNAL");

  std::printf("pid %d\nppid %d\n", static_cast<int>(getpid()), static_cast<int>(getppid()));
  char cwd[8192];
  std::printf("cwd ");
  field(getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
  std::printf("fds");
  if (DIR* d = opendir("/proc/self/fd"); d != nullptr) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(d)) {
        std::printf(" %s", e->d_name);
      }
    }
    closedir(d);
  }
  std::printf("\n");
  // What the standard descriptors are: a device by its name, anything else
  // by its kind, and how each is open.
  std::printf("std");
  for (int fd = 0; fd <= 2; ++fd) {
    char link[32];
    char target[256] = "closed";
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    if (const ssize_t n = readlink(link, target, sizeof target - 1); n >= 0) {
      target[n] = '\0';
      if (std::strncmp(target, "/dev/", 5) != 0) {
        *std::strchr(target, std::strchr(target, ':') != nullptr ? ':' : '\0') = '\0';
      }
    }
    const int flags = fcntl(fd, F_GETFL);
    const int mode = flags & O_ACCMODE;
    std::printf(" %d=%s,%s", fd, target,
                flags < 0          ? "-"
                : mode == O_RDONLY ? "r"
                : mode == O_WRONLY ? "w"
                                   : "rw");
  }
  std::printf("\n");
  status_line("SigBlk:");
  status_line("SigIgn:");
  std::printf("argv %d\n", argc);
  for (int i = 0; i < argc; ++i) {
    field(argv[i]);
  }
  int envc = 0;
  while (environ[envc] != nullptr) {
    ++envc;
  }
  std::printf("envp %d\n", envc);
  for (int i = 0; i < envc; ++i) {
    field(environ[i]);
  }
  std::fflush(stdout);

  if (die_by != nullptr) {
    const int sig = std::atoi(die_by);
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(sig);
  }
  return exit_with != nullptr ? std::atoi(exit_with) : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (std::getenv("FIXTURE_QUICK") != nullptr) {
    _exit(0);  // started, and nothing more to tell
  }
  return report(argc, argv);
}
