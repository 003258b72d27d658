// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The early start, made before the C library starts: the file's ELF entry
// reads /proc/self/exe, forms the target, turns the argument vector the
// kernel gave into the application's in place, and calls execve. Anything
// unusual, and any failed execve, leaves the stack as the kernel left it and
// goes on to the C library's start (its own entry, then main()), which does
// the whole job again and reports with the C library's texts: the outcome
// of a start is the same on either road. Without this, the C library's start-up (its
// processor checks, its scan of the environment and its self-relocation)
// costs more than all the rest of the launcher.
//
// Nothing here may use the thread pointer (no stack protector, no errno, no
// thread-local data), call a function (the C library's are not set up, and
// its memcpy and strlen are not even resolved yet) or need a relocation at
// run time (the file has not relocated itself yet): only system calls,
// the stack and data reached relative to the program counter. A test checks
// the object for each of these.
//
// Both roads make the same system calls for the same step, those the C
// library makes on each machine (on x86-64 readlink and newfstatat, on
// arm64 readlinkat and newfstatat, which is fstatat there), so that a
// seccomp filter that denies one call meets both roads alike: here three
// prlimit64, the readlink, a stat of the launcher's own name, a stat of the
// target and the execve, nothing else. Any call that fails here leaves the
// start to the C library's start, whose main() then decides with its own
// means; the early start never lets a start on that main() would refuse.
//
// What the early start leaves to the C library's start, and why:
//   - no argument 0: the vector cannot be turned in place (kernels since
//     5.18 always give one);
//   - changed ids (setuid or setgid): main() refuses the start;
//   - a secure start (AT_SECURE: file capabilities, a security module's
//     transition): the C library cleans the environment first;
//   - a limit on data or address space, or less than 1 MiB of stack: there
//     main() could fail where this road would not;
//   - /proc/self/exe unreadable, not absolute, or the launcher directly in /;
//   - a target path too long to hold: main() refuses it;
//   - a launcher whose own name (the text of /proc/self/exe) cannot be
//     stat'ed or is marked as deleted: main() then asks by descriptor;
//   - a target that cannot be stat'ed, whatever the error (main() refuses
//     it with that error), or that is this very file;
//   - a failed execve: main() tries again and reports.
#include <elf.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "layout.h"
#include "raw_syscall.h"

// The entry. The kernel starts the file here with the stack as drawn below
// (higher addresses above; below the strings each row is one word), and
// every register undefined but one: x86-64's %rdx and arm64's x0 hold a
// finaliser for the program to register, which the kernel leaves zero.
//
//              ...        the strings of both vectors, auxiliary data
//              0          end of the auxiliary vector (AT_NULL)
//              ...        auxiliary vector: pairs of type and value
//              0          end of the environment
//              envp[0..]  the environment
//              0          end of the arguments
//              argv[0..]  the arguments
//     sp ->    argc
//     sp - 1   (free)     becomes slot 0 of the application's vector
//     sp - 2   (free)     keeps the stack 16-byte aligned for the call
//
// quorvane_early_start is called with that sp. If it returns, the start goes
// on to the C library's start: the stack pointer and that register are put back as the kernel
// left them, and the C library's own entry (_start) runs as if it had been
// the first.
#if defined(__x86_64__)
asm(R"(
  .text
  .globl quorvane_entry
  .hidden quorvane_entry
  .type quorvane_entry, @function
quorvane_entry:
  endbr64                    # a landing pad, as indirect-branch tracking wants
  mov %rsp, %rbx             # keep the kernel's sp in a register the call saves
  mov %rsp, %rdi             # first argument: the kernel's stack
  sub $16, %rsp              # two free words below it, and 16-byte alignment
  call quorvane_early_start  # returns only to leave the start to the C library's
  mov %rbx, %rsp             # the stack as the kernel left it
  xor %edx, %edx             # and no finaliser, as the kernel passed none
  jmp _start                 # its entry, on to main()
  .size quorvane_entry, .-quorvane_entry
)");
#elif defined(__aarch64__)
asm(R"(
  .text
  .globl quorvane_entry
  .hidden quorvane_entry
  .type quorvane_entry, %function
quorvane_entry:
  bti c                      // a landing pad, as branch target identification wants
  mov x19, sp                // keep the kernel's sp in a register the call saves
  sub sp, sp, #16            // two free words below it, and 16-byte alignment
  mov x0, x19                // first argument: the kernel's stack
  bl quorvane_early_start    // returns only to leave the start to the C library's
  mov sp, x19                // the stack as the kernel left it
  mov x0, #0                 // and no finaliser, as the kernel passed none
  b _start                   // its entry, on to main()
  .size quorvane_entry, .-quorvane_entry
)");
#else
#error "the early start is not written for this architecture; build with -DQUORVANE_EARLY_START=OFF"
#endif

namespace {

using layout::kPathSize;

// Below this much stack main() could run out where this road would not.
constexpr unsigned long long kLeastStack = 1 << 20;

// This road's constants lie beside its code, in a section that the linker's
// default layout puts into .text right after this file's code: among the C
// library's read-only data they would cost a page fault of their own on
// every start (its strings lie tens of KiB away from this code). Read-only
// all the same: .text is never writable.
[[gnu::section(".text.quorvane_constants")]] constexpr unsigned long kNoIds[4] = {1, 2, 3, 4};  // never equal
[[gnu::section(".text.quorvane_constants")]] constexpr char kSelfLink[] = "/proc/self/exe";
[[gnu::section(".text.quorvane_constants")]] constexpr char kDeleted[] = " (deleted)";
[[gnu::section(".text.quorvane_constants")]] constexpr auto kAppName = layout::copy_of(layout::kAppName);
[[gnu::section(".text.quorvane_constants")]] constexpr auto kNoSandbox = layout::copy_of(layout::kNoSandbox);
[[gnu::section(".text.quorvane_constants")]] constexpr auto kWmClass = layout::copy_of(layout::kWmClass);

// Whether the soft limit on `resource` is at least `least` (by default:
// whether there is no limit at all).
[[gnu::always_inline]] inline bool at_least(int resource, unsigned long long least = RLIM64_INFINITY) {
  rlimit64 limit;
  return raw::call(SYS_prlimit64, 0, resource, 0, &limit) == 0 && limit.rlim_cur >= least;
}

// readlink() as the C library makes it on this machine: arm64 has only readlinkat.
[[gnu::always_inline]] inline long read_link(const char* path, char* buf, long size) {
#if defined(SYS_readlink)
  return raw::call(SYS_readlink, path, buf, size);
#else
  return raw::call(SYS_readlinkat, AT_FDCWD, path, buf, size);
#endif
}

// stat() as the C library makes it on both machines. The kernel's record
// has the C library's layout on 64-bit machines.
[[gnu::always_inline]] inline bool stat_at(const char* path, struct stat* st) {
  return raw::call(SYS_newfstatat, AT_FDCWD, path, st, 0) == 0;
}

// Whether the kernel's text of /proc/self/exe (`n` bytes) ends as the kernel
// ends the name of a file that has been deleted since it was started.
[[gnu::always_inline]] inline bool marked_deleted(const char* text, long n) {
  constexpr long kLength = sizeof kDeleted - 1;
  if (n < kLength) {
    return false;
  }
  const char* const mark = raw::here(kDeleted);
  for (long i = 0; i < kLength; ++i) {
    if (text[n - kLength + i] != mark[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

// `sp` is the stack as the kernel left it (see the drawing above). Returns
// only to leave the start to the C library's start, with that stack as it
// was.
extern "C" [[gnu::used, gnu::visibility("hidden"), gnu::noinline]] void quorvane_early_start(long* sp) {
  const long argc = sp[0];
  char** const argv = reinterpret_cast<char**>(sp + 1);
  char** const envp = argv + argc + 1;
  if (argc < 1) {
    return;
  }

  char** end = envp;
  while (*end != nullptr) {
    ++end;
  }
  unsigned long ids[4];  // without an id record, never equal
  for (int i = 0; i < 4; ++i) {
    ids[i] = raw::here(kNoIds)[i];
  }
  unsigned long secure = 1;
  for (auto* aux = reinterpret_cast<unsigned long*>(end + 1); aux[0] != AT_NULL; aux += 2) {
    if (aux[0] >= AT_UID && aux[0] <= AT_EGID) {
      ids[aux[0] - AT_UID] = aux[1];
    } else if (aux[0] == AT_SECURE) {
      secure = aux[1];
    }
  }
  if (ids[0] != ids[1] || ids[2] != ids[3] || secure != 0) {
    return;
  }
  if (!at_least(RLIMIT_DATA) || !at_least(RLIMIT_AS) || !at_least(RLIMIT_STACK, kLeastStack)) {
    return;
  }

  // The target is formed in the buffer of the link's text: one page of
  // stack less to fault in than with a buffer of its own.
  char target[kPathSize];
  const long n = read_link(kSelfLink, target, kPathSize);
  if (n <= 0 || n >= kPathSize || target[0] != '/') {
    return;
  }
  target[n] = '\0';
  // The directory as main() takes it; a launcher directly in / is left to the
  // C library's start.
  long slash = n - 1;
  while (slash > 0 && target[slash] != '/') {
    --slash;
  }
  if (slash == 0 || target[slash - 1] == '/') {
    return;
  }
  // The name goes over the launcher's with its closing null, or a longer
  // name's tail would stay behind it.
  if (slash + static_cast<long>(sizeof kAppName.bytes) > kPathSize) {
    return;
  }

  // Only a target known not to be this very file is started here: the
  // launcher is what its own name leads to, stat'ed before the name is
  // written over (see why_not_start() in launcher.cpp for why a name that
  // leads elsewhere lets no loop through). A name the kernel marks as
  // deleted, or one that leads nowhere, is left to the C library's start,
  // whose main() then asks by descriptor.
  if (marked_deleted(target, n)) {
    return;
  }
  struct stat st;
  if (!stat_at(target, &st)) {
    return;
  }
  const auto self_dev = st.st_dev;
  const auto self_ino = st.st_ino;
  const char* const name = raw::here(kAppName.bytes);
  for (long i = 0; i < static_cast<long>(sizeof kAppName.bytes); ++i) {
    target[slash + i] = name[i];
  }
  if (!stat_at(target, &st) || (st.st_dev == self_dev && st.st_ino == self_ino)) {
    return;
  }

  // One slot below argc, the kernel's vector already holds the caller's
  // arguments 1 onward at slots 3 onward, and its closing null: only slots
  // 0 to 2 (the word below the stack, argc and argument 0) change. The
  // kernel only reads the switches.
  const long kept_argc = sp[0];
  const long kept_arg0 = sp[1];
  const char** const vector = reinterpret_cast<const char**>(sp - 1);
  vector[0] = target;
  vector[1] = kNoSandbox.bytes;
  vector[2] = kWmClass.bytes;
  raw::call(SYS_execve, target, vector, envp);
  sp[0] = kept_argc;
  sp[1] = kept_arg0;
}
