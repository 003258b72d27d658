// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Runs a command in a private user and mount namespace in which the kernel
// starts ELF files for another machine through a user-mode emulator, so that
// every execve of such a file, the launcher's own included, is emulated. Other
// processes on the machine are left untouched.
// Usage: emulated EMULATOR CLASS,ORDER,MACHINE COMMAND [ARGUMENT...]
// Exits with the command's status, or 77 (1 in CI) where it cannot be set up.
#include <elf.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"

namespace {

[[noreturn]] void unavailable(const std::string& why) {
  const bool ci = harness::in_ci();
  std::fprintf(stderr, "%s: %s\n", ci ? "FAIL (CI runs every test)" : "SKIP", why.c_str());
  std::exit(ci ? 1 : 77);
}

bool write_text(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) {
    close(fd);
  }
  return ok;
}

// binfmt_misc's rule for ELF executables and position-independent files of
// `target`, in its \x notation. `target` is "CLASS,ORDER,MACHINE" as the
// file's header has them: EI_CLASS (1: 32-bit, 2: 64-bit), EI_DATA (1:
// little-endian, 2: big-endian) and e_machine.
std::string rule(const std::string& emulator, const std::string& target) {
  unsigned elf_class = 0;
  unsigned order = 0;
  unsigned machine = 0;
  char end = 0;
  if (std::sscanf(target.c_str(), "%u,%u,%u%c", &elf_class, &order, &machine, &end) != 3 ||
      (elf_class != 1 && elf_class != 2) || (order != 1 && order != 2) || machine > 0xffff) {
    std::fprintf(stderr, "emulated: not an ELF class, byte order and machine: %s\n", target.c_str());
    std::exit(2);
  }
  auto hex = [](const unsigned char* bytes, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) {
      char byte[5];
      std::snprintf(byte, sizeof byte, "\\x%02x", bytes[i]);
      text += byte;
    }
    return text;
  };
  const bool big = order == 2;
  auto half = [big](unsigned value, unsigned char* at) {
    at[big ? 1 : 0] = static_cast<unsigned char>(value & 0xff);
    at[big ? 0 : 1] = static_cast<unsigned char>(value >> 8);
  };
  unsigned char magic[20] = {0x7f, 'E', 'L', 'F', static_cast<unsigned char>(elf_class),
                             static_cast<unsigned char>(order), 1};
  half(ET_EXEC, magic + 16);
  half(machine, magic + 18);
  // The OS/ABI byte is free, and the type may be ET_EXEC (2) or ET_DYN (3).
  unsigned char mask[20];
  std::memset(mask, 0xff, sizeof mask);
  mask[7] = 0x00;
  half(0xfffe, mask + 16);
  // F: the emulator is opened now, so it serves inside a changed root too.
  // P: argument 0 reaches the program as given. C: a setuid or setgid file
  // changes the ids as it would natively.
  return ":quorvane-emulated:M::" + hex(magic, sizeof magic) + ":" + hex(mask, sizeof mask) + ":" +
         emulator + ":PFC";
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: emulated EMULATOR CLASS,ORDER,MACHINE COMMAND [ARGUMENT...]\n");
    return 2;
  }
  const std::string emulator = argv[1];
  if (emulator.empty() || emulator[0] != '/' || access(emulator.c_str(), X_OK) != 0) {
    unavailable("no emulator at '" + emulator + "' (Debian's qemu-user)");
  }

  // The child makes the namespaces; the parent, still outside, gives them
  // their ids: root maps every id as it is, anyone else only their own.
  int ready[2];
  int mapped[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(mapped, O_CLOEXEC) != 0) {
    unavailable(std::string("pipe2: ") + std::strerror(errno));
  }
  const pid_t pid = fork();
  if (pid < 0) {
    unavailable(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    close(ready[0]);
    close(mapped[1]);
    char ok = unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 'y' : 'n';
    const int err = errno;
    if (write(ready[1], &ok, 1) != 1 || ok != 'y') {
      unavailable(std::string("cannot make a user and mount namespace: ") + std::strerror(err));
    }
    if (read(mapped[0], &ok, 1) != 1 || ok != 'y') {
      unavailable("the ids of the new user namespace could not be mapped");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("binfmt_misc", "/proc/sys/fs/binfmt_misc", "binfmt_misc", 0, nullptr) != 0) {
      unavailable(std::string("cannot mount binfmt_misc in a user namespace (Linux 6.7 or newer): ") +
                  std::strerror(errno));
    }
    if (!write_text("/proc/sys/fs/binfmt_misc/register", rule(emulator, argv[2]))) {
      unavailable(std::string("cannot register the emulator: ") + std::strerror(errno));
    }
    execvp(argv[3], argv + 3);
    std::fprintf(stderr, "emulated: %s: %s\n", argv[3], std::strerror(errno));
    _exit(127);
  }
  close(ready[1]);
  close(mapped[0]);
  char ok = 'n';
  if (read(ready[0], &ok, 1) == 1 && ok == 'y') {
    const std::string proc = "/proc/" + std::to_string(pid) + "/";
    const bool root = geteuid() == 0;
    const std::string uid = root ? "0 0 4294967295\n" : "0 " + std::to_string(geteuid()) + " 1\n";
    const std::string gid = root ? "0 0 4294967295\n" : "0 " + std::to_string(getegid()) + " 1\n";
    ok = write_text(proc + "uid_map", uid) && (root || write_text(proc + "setgroups", "deny")) &&
                 write_text(proc + "gid_map", gid)
             ? 'y'
             : 'n';
    if (write(mapped[1], &ok, 1) != 1) {
      ok = 'n';
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      unavailable(std::string("waitpid: ") + std::strerror(errno));
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
