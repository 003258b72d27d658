// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The file's ELF entry and what must happen before any other code runs:
// the file relocates itself where it was loaded at a random address, and
// the stack protector's guard is set from the kernel's random bytes. Built
// without the stack protector, since the guard is not set while this runs,
// and without link-time optimisation, so that its order holds.
#include <linux/auxvec.h>
#include <linux/elf.h>

#include "launch.h"
#include "system.h"

#if __SIZEOF_POINTER__ == 8
using Dyn = Elf64_Dyn;
using Rel = Elf64_Rel;
using Rela = Elf64_Rela;
#define RELOCATION_TYPE ELF64_R_TYPE
#else
using Dyn = Elf32_Dyn;
using Rel = Elf32_Rel;
using Rela = Elf32_Rela;
#define RELOCATION_TYPE ELF32_R_TYPE
#endif

using Word = unsigned long;

extern "C" {
#if defined(__PIE__)
// The linker's: the file's own ELF header (address 0 of a position-
// independent file, so its address is where the file was loaded) and its
// dynamic section. Hidden, so that both are reached relative to the code,
// not through a table that is not relocated yet.
[[gnu::visibility("hidden")]] extern const char __ehdr_start[];
[[gnu::visibility("hidden")]] extern Dyn _DYNAMIC[];
#endif

// The stack protector's guard, where the compiler reads a global one. Among
// the data that relocation makes read-only, beside the dynamic section that
// relocation reads, so that writing it first costs the only page fault
// that either needs.
[[gnu::visibility("hidden"), gnu::section(".data.rel.ro.quorvane_guard")]] Word __stack_chk_guard = 1;

[[noreturn, gnu::used, gnu::visibility("hidden")]] void quorvane_start(long* sp);
[[noreturn, gnu::visibility("hidden")]] void __stack_chk_fail();
[[noreturn, gnu::visibility("hidden")]] void __stack_chk_fail_local();
}

#if defined(QUORVANE_THREAD_GUARD)
// Where the compiler reads the guard through the thread pointer, which the
// entry points at this block, with the guard where the compiler looks for it
// (sys::arch::kThreadGuardSlot); nothing else in the file uses it.
extern "C" [[gnu::visibility("hidden")]] alignas(16) Word quorvane_thread_block[8];
alignas(16) Word quorvane_thread_block[8];
#endif

QUORVANE_ENTRY(quorvane_start);

namespace {

#if defined(__PIE__)
constexpr long kDtRelrSize = 35;  // DT_RELRSZ
constexpr long kDtRelr = 36;      // DT_RELR

// Fails closed where a relocation is of another kind than the file can apply.
[[noreturn]] void unrelocatable() { sys::exit(127); }
#endif

// Applies the relative relocations the linker left, the only kind a file that
// links nothing but its own code needs: each adds the load address to a word.
void relocate() {
#if defined(__PIE__)
  const Dyn* const dynamic = _DYNAMIC;
  const Word base = reinterpret_cast<Word>(__ehdr_start);
  Word rel = 0, rel_size = 0, rela = 0, rela_size = 0, relr = 0, relr_size = 0;
  // Tests one after the other, not a switch, whose table of jumps would lie
  // among the read-only data, a page more to fault in.
  for (const Dyn* d = dynamic; d->d_tag != DT_NULL; ++d) {
    const Word value = d->d_un.d_val;
    const long tag = d->d_tag;
    rel = tag == DT_REL ? value : rel;
    rel_size = tag == DT_RELSZ ? value : rel_size;
    rela = tag == DT_RELA ? value : rela;
    rela_size = tag == DT_RELASZ ? value : rela_size;
    relr = tag == kDtRelr ? value : relr;
    relr_size = tag == kDtRelrSize ? value : relr_size;
  }
  // Walked by address, not counted by a division, which 32-bit arm leaves
  // to a library.
  const auto* const rel_end = reinterpret_cast<const Rel*>(base + rel + rel_size);
  for (auto* r = reinterpret_cast<const Rel*>(base + rel); r < rel_end; ++r) {
    if (RELOCATION_TYPE(r->r_info) != sys::arch::kRelative) {
      unrelocatable();
    }
    *reinterpret_cast<Word*>(base + r->r_offset) += base;
  }
  const auto* const rela_end = reinterpret_cast<const Rela*>(base + rela + rela_size);
  for (auto* r = reinterpret_cast<const Rela*>(base + rela); r < rela_end; ++r) {
    if (RELOCATION_TYPE(r->r_info) != sys::arch::kRelative) {
      unrelocatable();
    }
    *reinterpret_cast<Word*>(base + r->r_offset) = base + r->r_addend;
  }
  // Packed: an address, then bitmaps of which words after it to relocate.
  Word* where = nullptr;
  const auto* const relr_end = reinterpret_cast<const Word*>(base + relr + relr_size);
  for (auto* e = reinterpret_cast<const Word*>(base + relr); e < relr_end; ++e) {
    Word entry = *e;
    if ((entry & 1) == 0) {
      where = reinterpret_cast<Word*>(base + entry);
      *where++ += base;
      continue;
    }
    for (Word* w = where; (entry >>= 1) != 0; ++w) {
      if ((entry & 1) != 0) {
        *w += base;
      }
    }
    where += 8 * sizeof(Word) - 1;
  }
#endif  // at a fixed address, there is nothing to relocate
}

// The guard from the kernel's 16 random bytes, its first byte zeroed so that
// a string overflow cannot write it back unchanged.
void set_guard(const unsigned char* random) {
  Word guard = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&guard);
  for (unsigned i = 1; i < sizeof guard; ++i) {
    bytes[i] = random[i];
  }
  __stack_chk_guard = guard;
#if defined(QUORVANE_THREAD_GUARD)
  quorvane_thread_block[sys::arch::kThreadGuardSlot] = guard;
#endif
}

}  // namespace

void quorvane_start(long* sp) {
  const long argc = sp[0];
  char** e = reinterpret_cast<char**>(sp + 1) + argc + 1;
  while (*e != nullptr) {
    ++e;
  }
  const unsigned char* random = nullptr;
  for (auto* aux = reinterpret_cast<Word*>(e + 1); aux[0] != AT_NULL; aux += 2) {
    if (aux[0] == AT_RANDOM) {
      random = reinterpret_cast<const unsigned char*>(aux[1]);
    }
  }
  if (random == nullptr) {
    sys::exit(127);  // no guard can be had: fail closed
  }
  // The guard first, written where the compiler does not go through a
  // relocated word to reach it, then the relocations; nothing may be read
  // through a relocated word before they are applied.
  set_guard(random);
  asm volatile("" ::: "memory");
  relocate();
  asm volatile("" ::: "memory");
  sys::exit(quorvane::launch(sp));
}

// A smashed stack: the process ends by SIGABRT, as the C library's abort()
// ends it, whatever the caller left SIGABRT's disposition and mask at, and
// without a line, since nothing on the stack can be trusted.
void __stack_chk_fail() {
  const Word none[8] = {};  // SIG_DFL with no flags and an empty mask, on every layout
  sys::call(__NR_rt_sigaction, SIGABRT, none, 0, sys::arch::kSigsetBytes);
  const unsigned long long abrt[2] = {1ULL << (SIGABRT - 1), 0};
  sys::call(__NR_rt_sigprocmask, SIG_UNBLOCK, abrt, 0, sys::arch::kSigsetBytes);
  sys::call(__NR_kill, sys::call(__NR_getpid), SIGABRT);
  sys::exit(127);
}

void __stack_chk_fail_local() { __stack_chk_fail(); }
