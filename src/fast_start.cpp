// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The ordinary start, made before the C library starts: the file's ELF entry
// reads /proc/self/exe, forms the target, turns the argument vector the
// kernel gave into the application's in place, and calls execve. Anything
// unusual, and any failed execve, leaves the stack as the kernel left it and
// goes on into the C library's own entry, so that main() does the whole job
// again and reports with the C library's texts: the outcome of a start is
// the same on either road. Without this, the C library's start-up (its
// processor checks, its scan of the environment and its self-relocation)
// costs more than all the rest of the launcher.
//
// Nothing here may use the thread pointer (no stack protector, no errno, no
// thread-local data), call a function (the C library's are not set up, and
// its memcpy and strlen are not even resolved yet) or need a relocation at
// run time (the file has not relocated itself yet): only system calls,
// the stack and data reached relative to the program counter. A test checks
// the object for each of these.
#include <elf.h>
#include <fcntl.h>
#include <linux/stat.h>
#include <sys/resource.h>

#include "raw_syscall.h"

// The entry: main()'s road is glibc's _start, with the stack pointer and the
// one register it reads as the kernel left them (the kernel passes no
// finaliser, so that register is zero). Two words below the kernel's stack
// are kept free for the vector's first slot; see quorvane_fast_start.
#if defined(__x86_64__)
asm(R"(
  .text
  .globl quorvane_entry
  .hidden quorvane_entry
  .type quorvane_entry, @function
quorvane_entry:
  endbr64
  mov %rsp, %rbx
  mov %rsp, %rdi
  sub $16, %rsp
  call quorvane_fast_start
  mov %rbx, %rsp
  xor %edx, %edx
  jmp _start
  .size quorvane_entry, .-quorvane_entry
)");
#elif defined(__aarch64__)
asm(R"(
  .text
  .globl quorvane_entry
  .hidden quorvane_entry
  .type quorvane_entry, %function
quorvane_entry:
  bti c
  mov x19, sp
  sub sp, sp, #16
  mov x0, x19
  bl quorvane_fast_start
  mov sp, x19
  mov x0, #0
  b _start
  .size quorvane_entry, .-quorvane_entry
)");
#else
#error "no early entry for this architecture; build with -DQUORVANE_FAST_START=OFF"
#endif

namespace {

// As in main(): the kernel reports no path of 4096 bytes or more.
constexpr long kPathSize = 4096;

// Below this much stack main() could run out where this road would not.
constexpr unsigned long long kLeastStack = 1 << 20;

[[gnu::always_inline]] inline bool unlimited(int resource, unsigned long long least = ~0ULL) {
  rlimit64 limit;
  return raw::call(SYS_prlimit64, 0, resource, 0, &limit) == 0 && limit.rlim_cur >= least;
}

// The device and inode of what `path` names from `dir`, into `id`.
[[gnu::always_inline]] inline bool identify(int dir, const char* path, int flags, unsigned long long id[3]) {
  struct statx st;
  if (raw::call(SYS_statx, dir, path, flags, STATX_INO, &st) != 0) {
    return false;
  }
  id[0] = st.stx_dev_major;
  id[1] = st.stx_dev_minor;
  id[2] = st.stx_ino;
  return true;
}

}  // namespace

// `sp` is the stack as the kernel left it: argc, the arguments, a null, the
// environment, a null, the auxiliary vector. Returns only to hand the start
// to main(), with that stack as it was.
extern "C" [[gnu::used, gnu::visibility("hidden"), gnu::noinline]] void quorvane_fast_start(long* sp) {
  const long argc = sp[0];
  char** const argv = reinterpret_cast<char**>(sp + 1);
  char** const envp = argv + argc + 1;
  // With no argument 0 the vector cannot be turned in place; kernels since
  // 5.18 never start a program so.
  if (argc < 1) {
    return;
  }

  // A changed identity is refused, and a secure start (file capabilities, a
  // security module's transition) has the C library clean the environment
  // before main(): both are main()'s.
  char** end = envp;
  while (*end != nullptr) {
    ++end;
  }
  unsigned long ids[4] = {1, 2, 3, 4};  // no id record: never equal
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
  // Under a memory limit main()'s allocation of the vector could fail, and
  // on a small stack main() could run out: there this road would succeed
  // where main() does not.
  if (!unlimited(RLIMIT_DATA) || !unlimited(RLIMIT_AS) || !unlimited(RLIMIT_STACK, kLeastStack)) {
    return;
  }

  // The target is formed in the buffer of the link's text: one page of
  // stack less to fault in than with a buffer of its own.
  char target[kPathSize];
  const long n = raw::call(SYS_readlinkat, AT_FDCWD, "/proc/self/exe", target, kPathSize);
  if (n <= 0 || n >= kPathSize || target[0] != '/') {
    return;
  }
  // The directory as dirname() gives it, for the texts the kernel gives: a
  // launcher directly in / is main()'s.
  long slash = n - 1;
  while (slash > 0 && target[slash] != '/') {
    --slash;
  }
  if (slash == 0 || target[slash - 1] == '/') {
    return;
  }
  const char name[] = "/.quorvane";
  if (slash + static_cast<long>(sizeof name) > kPathSize) {
    return;  // main() refuses a target too long to hold
  }
  for (long i = 0; i < static_cast<long>(sizeof name); ++i) {
    target[slash + i] = name[i];
  }

  // A target that is this very file is main()'s to refuse. The descriptor
  // closes itself if execve succeeds, one system call saved; main() must
  // not find it open.
  unsigned long long app[3];
  unsigned long long me[3];
  long self_fd = -1;
  if (identify(AT_FDCWD, target, 0, app)) {
    self_fd = raw::call(SYS_openat, AT_FDCWD, "/proc/self/exe", O_PATH | O_CLOEXEC);
    if (self_fd >= 0 && identify(static_cast<int>(self_fd), "", AT_EMPTY_PATH, me) && app[0] == me[0] &&
        app[1] == me[1] && app[2] == me[2]) {
      raw::call(SYS_close, self_fd);
      return;
    }
  }

  // One slot below argc, the kernel's vector already holds the caller's
  // arguments 1 onward at slots 3 onward, and its closing null: only slots
  // 0 to 2 (the word below the stack, argc and argument 0) change.
  char no_sandbox[] = "--no-sandbox";
  char wm_class[] = "--class=quorvane";
  const long kept_argc = sp[0];
  const long kept_arg0 = sp[1];
  char** const vector = reinterpret_cast<char**>(sp - 1);
  vector[0] = target;
  vector[1] = no_sandbox;
  vector[2] = wm_class;
  raw::call(SYS_execve, target, vector, envp);
  if (self_fd >= 0) {
    raw::call(SYS_close, self_fd);
  }
  sp[0] = kept_argc;
  sp[1] = kept_arg0;
}
