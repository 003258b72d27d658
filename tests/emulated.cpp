// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Runs a command so that the kernel starts ELF files for another machine
// through a user-mode emulator, and every execve of such a file, the
// launcher's own included, is emulated. Best in a private user and mount
// namespace with a binfmt_misc of its own (Linux 6.7 or newer, not in a
// chroot), which leaves every other process on the machine untouched; where
// that cannot be made, through a rule registered for the whole machine (as
// Debian's qemu-user-binfmt registers), which this never registers itself.
// Usage: emulated EMULATOR CLASS,ORDER,MACHINE COMMAND [ARGUMENT...]
// Exits with the command's status, or 1 with one line that says what is
// needed where no way exists: a run with nothing emulated proves nothing.
// The command's environment holds QUORVANE_EMULATION=private, or =machine-wide
// (setuid honoured) or =machine-wide-without-credentials (a rule without the
// C flag: the kernel takes the ids from the emulator, not from the file).
#include <dirent.h>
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
#include <vector>

#include "harness.h"

namespace {

// Not a skip, in CI or not: the files of this build can only be tested here
// under the emulator.
[[noreturn]] void unavailable(const std::string& why) {
  std::fprintf(stderr, "emulated: cannot start this build's files here: %s\n", why.c_str());
  std::exit(1);
}

using harness::write_text;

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
  unsigned char magic[20] = {
      0x7f, 'E', 'L', 'F', static_cast<unsigned char>(elf_class), static_cast<unsigned char>(order), 1};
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
  return ":quorvane-emulated:M::" + hex(magic, sizeof magic) + ":" + hex(mask, sizeof mask) + ":" + emulator +
         ":PFC";
}

// The bytes of a rule's magic or mask, from the \x notation of rule() or
// the hexadecimal of a registered rule's listing.
std::vector<unsigned char> bytes_of(const std::string& text) {
  std::vector<unsigned char> bytes;
  const bool escaped = text.find("\\x") != std::string::npos;
  for (size_t i = 0; i < text.size();) {
    if (escaped) {
      i += 2;  // the \x
    }
    bytes.push_back(static_cast<unsigned char>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

std::string field(const std::string& text, const std::string& key) {
  const size_t at = text.find("\n" + key);
  if (at == std::string::npos) {
    return "";
  }
  const size_t from = at + 1 + key.size();
  return text.substr(from, text.find('\n', from) - from);
}

struct SystemRule {
  std::string name;
  std::string interpreter;
  bool credentials = false;  // the C flag: a setuid file changes the ids
  bool opened = false;       // the F flag: the interpreter was opened when registered
};

// An enabled rule of the machine's binfmt_misc that claims the files our own
// rule would hand to the emulator: one file could match both.
bool find_system_rule(const std::string& ours, SystemRule& found) {
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    const size_t colon = ours.find(':', from);
    parts.push_back(ours.substr(from, colon - from));
    if (colon == std::string::npos) {
      break;
    }
    from = colon + 1;
  }
  const auto magic = bytes_of(parts.at(4));
  const auto mask = bytes_of(parts.at(5));
  DIR* d = opendir("/proc/sys/fs/binfmt_misc");
  if (d == nullptr) {
    return false;
  }
  bool ok = false;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == "register" || name == "status") {
      continue;
    }
    const std::string rule = harness::read_file("/proc/sys/fs/binfmt_misc/" + name);
    if (rule.rfind("enabled\n", 0) != 0 || field(rule, "offset ") != "0") {
      continue;
    }
    const auto their_magic = bytes_of(field(rule, "magic "));
    auto their_mask = bytes_of(field(rule, "mask "));
    their_mask.resize(their_magic.size(), 0xff);  // no mask: every bit counts
    bool overlap = !their_magic.empty();
    // Bytes beyond our magic are ones we do not care about.
    for (size_t i = 0; overlap && i < their_magic.size() && i < magic.size(); ++i) {
      overlap = ((magic[i] ^ their_magic[i]) & mask[i] & their_mask[i]) == 0;
    }
    if (overlap) {
      found.name = name;
      const std::string flags = field(rule, "flags: ");
      found.interpreter = field(rule, "interpreter ");
      found.credentials = flags.find('C') != std::string::npos;
      found.opened = flags.find('F') != std::string::npos;
      ok = true;
      break;
    }
  }
  closedir(d);
  return ok;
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
  const std::string ours = rule(emulator, argv[2]);

  // The child makes the namespaces; the parent, still outside, gives them
  // their ids: root maps every id as it is, anyone else only their own. Where
  // the child cannot set up, it sends the reason back on `why` and exits; on
  // success its exec closes that pipe unwritten.
  int ready[2];
  int mapped[2];
  int why[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(mapped, O_CLOEXEC) != 0 || pipe2(why, O_CLOEXEC) != 0) {
    unavailable(std::string("pipe2: ") + std::strerror(errno));
  }
  const pid_t pid = fork();
  if (pid < 0) {
    unavailable(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    close(ready[0]);
    close(mapped[1]);
    close(why[0]);
    auto give_up = [&](const std::string& reason) {
      (void)!write(why[1], reason.data(), reason.size());
      _exit(1);
    };
    char ok = unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 'y' : 'n';
    const int err = errno;
    if (write(ready[1], &ok, 1) != 1 || ok != 'y') {
      give_up(std::string("cannot make a user and mount namespace: ") + std::strerror(err));
    }
    if (read(mapped[0], &ok, 1) != 1 || ok != 'y') {
      give_up("the ids of the new user namespace could not be mapped");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("binfmt_misc", "/proc/sys/fs/binfmt_misc", "binfmt_misc", 0, nullptr) != 0) {
      give_up(std::string("cannot mount binfmt_misc in a user namespace (Linux 6.7 or newer): ") +
              std::strerror(errno));
    }
    if (!write_text("/proc/sys/fs/binfmt_misc/register", ours)) {
      give_up(std::string("cannot register the emulator: ") + std::strerror(errno));
    }
    setenv("QUORVANE_EMULATION", "private", 1);
    execvp(argv[3], argv + 3);
    std::fprintf(stderr, "emulated: %s: %s\n", argv[3], std::strerror(errno));
    _exit(127);
  }
  close(ready[1]);
  close(mapped[0]);
  close(why[1]);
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
  std::string reason;
  char buf[512];
  for (ssize_t n; (n = read(why[0], buf, sizeof buf)) != 0;) {
    if (n > 0) {
      reason.append(buf, static_cast<size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      unavailable(std::string("waitpid: ") + std::strerror(errno));
    }
  }
  if (reason.empty()) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // No private rule: a machine-wide one serves where it claims these files.
  SystemRule system;
  if (!find_system_rule(ours, system)) {
    // A chroot that binds /proc without its submounts hides the rules.
    const bool seen = access("/proc/sys/fs/binfmt_misc/register", F_OK) == 0;
    unavailable(reason +
                (seen ? "; and no machine-wide binfmt_misc rule claims ELF files of " + std::string(argv[2]) +
                            " (class, byte order, machine)"
                      : "; and binfmt_misc is not mounted at /proc/sys/fs/binfmt_misc, so no machine-wide "
                        "rule can be seen") +
                ". Needed: Linux 6.7 or newer outside a chroot, with user namespaces allowed, or a "
                "machine-wide rule for the emulator such as Debian's qemu-user-binfmt registers");
  }
  // Without F the kernel looks the interpreter up in the current root, which
  // in a chroot need not have it.
  if (!system.opened && access(system.interpreter.c_str(), X_OK) != 0) {
    unavailable(reason + "; and the machine-wide binfmt_misc rule " + system.name + " hands these files to " +
                system.interpreter + ", which is not in this root: " + std::strerror(errno));
  }
  setenv("QUORVANE_EMULATION", system.credentials ? "machine-wide" : "machine-wide-without-credentials", 1);
  execvp(argv[3], argv + 3);
  std::fprintf(stderr, "emulated: %s: %s\n", argv[3], std::strerror(errno));
  return 127;
}
