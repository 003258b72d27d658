// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Reads the built launcher's ELF headers: it must be static-pie and hardened.
#include <elf.h>

#include <cstring>
#include <cstdint>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

template <typename T>
const T* at(const std::string& file, size_t offset, size_t count = 1) {
  if (offset > file.size() || count * sizeof(T) > file.size() - offset) {
    return nullptr;
  }
  return reinterpret_cast<const T*>(file.data() + offset);
}

// Whether the `size` bytes of machine code at `code`, loaded at `addr`, hold a
// direct call to `callee`.
bool calls(int machine, const unsigned char* code, size_t size, Elf64_Addr addr, Elf64_Addr callee) {
  if (machine == EM_X86_64) {
    // call rel32: E8 and a displacement from the next instruction.
    for (size_t i = 0; i + 5 <= size; ++i) {
      int32_t rel = 0;
      std::memcpy(&rel, code + i + 1, sizeof rel);
      if (code[i] == 0xe8 && addr + i + 5 + static_cast<int64_t>(rel) == callee) {
        return true;
      }
    }
  } else if (machine == EM_AARCH64) {
    // bl imm26: 100101 and a signed word offset from the instruction itself.
    for (size_t i = 0; i + 4 <= size; i += 4) {
      uint32_t insn = 0;
      std::memcpy(&insn, code + i, sizeof insn);
      const int64_t words = static_cast<int32_t>(insn << 6) >> 6;
      if ((insn >> 26) == 0x25 && addr + i + words * 4 == callee) {
        return true;
      }
    }
  }
  return false;
}

TEST(Elf, TheLauncherIsStaticPieAndHardened) {
  const std::string file = harness::read_file(LAUNCHER_PATH);
  const auto* eh = at<Elf64_Ehdr>(file, 0);
  ASSERT_NE(eh, nullptr);
  ASSERT_EQ(std::memcmp(eh->e_ident, ELFMAG, SELFMAG), 0);
  ASSERT_EQ(eh->e_ident[EI_CLASS], ELFCLASS64);
  EXPECT_EQ(eh->e_machine, EXPECTED_MACHINE);
  EXPECT_EQ(eh->e_type, ET_DYN) << "position-independent, so the kernel randomises its place";

  const auto* ph = at<Elf64_Phdr>(file, eh->e_phoff, eh->e_phnum);
  ASSERT_NE(ph, nullptr);
  const Elf64_Phdr* dynamic = nullptr;
  bool relro = false;
  bool stack_seen = false;
  for (int i = 0; i < eh->e_phnum; ++i) {
    EXPECT_NE(ph[i].p_type, static_cast<Elf64_Word>(PT_INTERP)) << "no program interpreter";
    if (ph[i].p_type == PT_DYNAMIC) {
      dynamic = &ph[i];
    } else if (ph[i].p_type == PT_GNU_RELRO) {
      relro = true;
    } else if (ph[i].p_type == PT_GNU_STACK) {
      stack_seen = true;
      EXPECT_EQ(ph[i].p_flags & PF_X, 0U) << "the stack must not be executable";
    }
  }
  EXPECT_TRUE(relro);
  EXPECT_TRUE(stack_seen);
  ASSERT_NE(dynamic, nullptr) << "static-pie keeps a dynamic section for its own relocation";

  const size_t count = dynamic->p_filesz / sizeof(Elf64_Dyn);
  const auto* dyn = at<Elf64_Dyn>(file, dynamic->p_offset, count);
  ASSERT_NE(dyn, nullptr);
  Elf64_Xword flags = 0;
  Elf64_Xword flags_1 = 0;
  for (size_t i = 0; i < count && dyn[i].d_tag != DT_NULL; ++i) {
    EXPECT_NE(dyn[i].d_tag, DT_NEEDED) << "no shared library may be needed";
    if (dyn[i].d_tag == DT_FLAGS) {
      flags = dyn[i].d_un.d_val;
    } else if (dyn[i].d_tag == DT_FLAGS_1) {
      flags_1 = dyn[i].d_un.d_val;
    }
  }
  EXPECT_NE(flags_1 & DF_1_PIE, 0U);
  EXPECT_TRUE((flags & DF_BIND_NOW) != 0 || (flags_1 & DF_1_NOW) != 0) << "full RELRO needs BIND_NOW";

  // Symbols by name, with their place and size.
  const auto* sh = at<Elf64_Shdr>(file, eh->e_shoff, eh->e_shnum);
  ASSERT_NE(sh, nullptr);
  std::map<std::string, const Elf64_Sym*> symbols;
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum) {
      continue;
    }
    const Elf64_Shdr& strtab = sh[sh[i].sh_link];
    const size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
    const auto* sym = at<Elf64_Sym>(file, sh[i].sh_offset, n);
    ASSERT_NE(sym, nullptr);
    for (size_t k = 0; k < n; ++k) {
      if (sym[k].st_name < strtab.sh_size) {
        symbols.emplace(file.c_str() + strtab.sh_offset + sym[k].st_name, &sym[k]);
      }
    }
  }
  // Fortification needs optimisation; the build says whether it has it.
#ifndef LAUNCHER_FORTIFIED
#error "LAUNCHER_FORTIFIED: the build must say whether the launcher's calls are fortified"
#endif
  if (LAUNCHER_FORTIFIED) {
    EXPECT_TRUE(symbols.count("__snprintf_chk")) << "the target path is formatted with a size check";
  }

  // The file starts where its build says: in its own early start, or in the
  // C library's entry.
  const char* const entry = FAST_START ? "quorvane_entry" : "_start";
  ASSERT_TRUE(symbols.count(entry)) << entry;
  EXPECT_EQ(eh->e_entry, symbols[entry]->st_value) << "the file does not start at " << entry;

  // The C library brings __stack_chk_fail into every static file, whatever
  // the flags; only a call to it from the launcher's own code shows that the
  // launcher was built with the stack protector.
  ASSERT_TRUE(symbols.count("main") && symbols.count("__stack_chk_fail"));
  const Elf64_Sym& main_sym = *symbols["main"];
  const Elf64_Addr guard_fail = symbols["__stack_chk_fail"]->st_value;
  const Elf64_Shdr* text = nullptr;
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type == SHT_PROGBITS && main_sym.st_value >= sh[i].sh_addr &&
        main_sym.st_value + main_sym.st_size <= sh[i].sh_addr + sh[i].sh_size) {
      text = &sh[i];
    }
  }
  ASSERT_NE(text, nullptr);
  const size_t offset = text->sh_offset + (main_sym.st_value - text->sh_addr);
  const auto* code = at<unsigned char>(file, offset, main_sym.st_size);
  ASSERT_NE(code, nullptr);
  EXPECT_TRUE(calls(eh->e_machine, code, main_sym.st_size, main_sym.st_value, guard_fail))
      << "main never calls __stack_chk_fail: built without the stack protector";

  // Control-flow protection marks where an indirect branch may land: main
  // starts with endbr64 on x86-64 and with paciasp or bti c on arm64.
  ASSERT_GE(main_sym.st_size, 4U);
  uint32_t first = 0;
  std::memcpy(&first, code, sizeof first);
  if (eh->e_machine == EM_X86_64) {
    EXPECT_EQ(first, 0xfa1e0ff3U) << "main does not start with endbr64: no -fcf-protection";
  } else if (eh->e_machine == EM_AARCH64) {
    EXPECT_TRUE(first == 0xd503233fU || first == 0xd503245fU)
        << "main starts with neither paciasp nor bti c: no -mbranch-protection";
  }
  if (!LAUNCHER_FORTIFIED) {
    GTEST_SKIP() << "built without optimisation (-O0), where _FORTIFY_SOURCE does nothing: "
                    "the fortified calls were not checked, all the rest was";
  }
}

// The landing pads above are compiled in but not enforced: the processor
// enforces them only for a file whose property note declares them, and the
// linker declares them only when every object does; Debian 12's static C
// library declares none. A file that declared them anyway (forced with
// -z ibt, -z shstk or -z force-bti) would claim a protection that the C
// library's code, without landing pads, cannot keep: where it is enforced,
// the first indirect branch into that code stops the program. Where a C
// library comes to declare them, this test fails and the README and the
// manual page, which say the pads are not enforced, need saying again.
TEST(Elf, TheFileDeclaresNoControlFlowEnforcement) {
  const std::string file = harness::read_file(LAUNCHER_PATH);
  const auto* eh = at<Elf64_Ehdr>(file, 0);
  ASSERT_NE(eh, nullptr);
  ASSERT_EQ(eh->e_ident[EI_CLASS], ELFCLASS64);
  const auto* ph = at<Elf64_Phdr>(file, eh->e_phoff, eh->e_phnum);
  ASSERT_NE(ph, nullptr);
  // The feature bits of each GNU property, by type.
  std::map<uint32_t, uint32_t> features;
  for (int i = 0; i < eh->e_phnum; ++i) {
    if (ph[i].p_type != PT_NOTE) {
      continue;
    }
    // Notes are padded to the segment's alignment: 8 for properties, 4 for others.
    const size_t pad = ph[i].p_align == 8 ? 7 : 3;
    for (size_t off = ph[i].p_offset; off + sizeof(Elf64_Nhdr) <= ph[i].p_offset + ph[i].p_filesz;) {
      const auto* nh = at<Elf64_Nhdr>(file, off);
      ASSERT_NE(nh, nullptr);
      const size_t name = off + sizeof *nh;
      const size_t desc = off + ((sizeof *nh + nh->n_namesz + pad) & ~pad);
      ASSERT_LE(desc + nh->n_descsz, file.size());
      if (nh->n_type == NT_GNU_PROPERTY_TYPE_0 && nh->n_namesz == 4 &&
          std::memcmp(file.data() + name, "GNU", 4) == 0) {
        // Each property: type, size, data padded to 8 bytes.
        for (size_t p = desc; p + 8 <= desc + nh->n_descsz;) {
          uint32_t type = 0;
          uint32_t size = 0;
          std::memcpy(&type, file.data() + p, 4);
          std::memcpy(&size, file.data() + p + 4, 4);
          if (size >= 4 && p + 8 + size <= desc + nh->n_descsz) {
            uint32_t bits = 0;
            std::memcpy(&bits, file.data() + p + 8, 4);
            features[type] |= bits;
          }
          p += 8 + ((size + 7) & ~uint32_t{7});
        }
      }
      off = desc + ((nh->n_descsz + pad) & ~pad);
    }
  }
  if (eh->e_machine == EM_X86_64) {
    EXPECT_EQ(features[GNU_PROPERTY_X86_FEATURE_1_AND] &
                  (GNU_PROPERTY_X86_FEATURE_1_IBT | GNU_PROPERTY_X86_FEATURE_1_SHSTK),
              0U)
        << "the file declares indirect branch tracking or a shadow stack";
  } else if (eh->e_machine == EM_AARCH64) {
    EXPECT_EQ(features[GNU_PROPERTY_AARCH64_FEATURE_1_AND] & GNU_PROPERTY_AARCH64_FEATURE_1_BTI, 0U)
        << "the file declares branch target identification";
  }
}

}  // namespace
