// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Reads the built launcher's ELF headers, of either class and byte order: it
// must be static (static-pie where the C library can start one) and hardened.
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "skips.h"

namespace {

// What the test needs of an ELF file, in the build machine's terms.
struct Segment {
  uint32_t type = 0;
  uint32_t flags = 0;
  uint64_t offset = 0;
  uint64_t filesz = 0;
  uint64_t align = 0;
};
struct Section {
  uint32_t type = 0;
  uint32_t link = 0;
  uint64_t addr = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};
struct Symbol {
  uint64_t value = 0;
  uint64_t size = 0;
  unsigned char other = 0;
};
struct Image {
  const std::string* file = nullptr;
  bool big = false;   // byte order: most significant byte first
  bool wide = false;  // 64-bit
  uint16_t type = 0;
  uint16_t machine = 0;
  uint64_t entry = 0;
  std::vector<Segment> segments;
  std::vector<Section> sections;
  std::vector<std::pair<int64_t, uint64_t>> dynamic;  // tag and value
  std::map<std::string, Symbol> symbols;

  // The unsigned number of `size` bytes at `offset`, in the file's byte order.
  uint64_t number(size_t offset, size_t size) const {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
      const auto byte = static_cast<unsigned char>((*file)[offset + (big ? i : size - 1 - i)]);
      value = value << 8 | byte;
    }
    return value;
  }
  // Where the loaded address `addr` lies in the file, or 0.
  uint64_t offset_of(uint64_t addr, uint64_t size) const {
    for (const Section& s : sections) {
      if (s.type == SHT_PROGBITS && addr >= s.addr && addr + size <= s.addr + s.size &&
          s.offset + s.size <= file->size()) {
        return s.offset + (addr - s.addr);
      }
    }
    return 0;
  }
};

// A field of a header in the file's byte order.
template <typename T>
uint64_t field(const Image& image, size_t base, const T& member, const void* header) {
  const size_t at = base + (reinterpret_cast<const char*>(&member) - static_cast<const char*>(header));
  return image.number(at, sizeof member);
}

// Fills `image` from a file of the class whose types are given; says what is
// wrong with it, or "".
template <typename Ehdr, typename Phdr, typename Shdr, typename Dyn, typename Sym>
std::string parse(const std::string& file, Image& image) {
  const Ehdr eh{};
  const Phdr ph{};
  const Shdr sh{};
  const Dyn dyn{};
  const Sym sym{};
  auto fits = [&](uint64_t offset, uint64_t count, size_t size) {
    return offset <= file.size() && count <= (file.size() - offset) / size;
  };
  if (!fits(0, 1, sizeof eh)) {
    return "shorter than its header";
  }
  image.type = static_cast<uint16_t>(field(image, 0, eh.e_type, &eh));
  image.machine = static_cast<uint16_t>(field(image, 0, eh.e_machine, &eh));
  image.entry = field(image, 0, eh.e_entry, &eh);
  const uint64_t phoff = field(image, 0, eh.e_phoff, &eh);
  const uint64_t phnum = field(image, 0, eh.e_phnum, &eh);
  const uint64_t shoff = field(image, 0, eh.e_shoff, &eh);
  const uint64_t shnum = field(image, 0, eh.e_shnum, &eh);
  if (!fits(phoff, phnum, sizeof ph) || !fits(shoff, shnum, sizeof sh)) {
    return "headers outside the file";
  }
  for (uint64_t i = 0; i < phnum; ++i) {
    const size_t at = phoff + i * sizeof ph;
    image.segments.push_back({static_cast<uint32_t>(field(image, at, ph.p_type, &ph)),
                              static_cast<uint32_t>(field(image, at, ph.p_flags, &ph)),
                              field(image, at, ph.p_offset, &ph), field(image, at, ph.p_filesz, &ph),
                              field(image, at, ph.p_align, &ph)});
  }
  for (uint64_t i = 0; i < shnum; ++i) {
    const size_t at = shoff + i * sizeof sh;
    image.sections.push_back({static_cast<uint32_t>(field(image, at, sh.sh_type, &sh)),
                              static_cast<uint32_t>(field(image, at, sh.sh_link, &sh)),
                              field(image, at, sh.sh_addr, &sh), field(image, at, sh.sh_offset, &sh),
                              field(image, at, sh.sh_size, &sh)});
  }
  for (const Segment& s : image.segments) {
    if (s.type != PT_DYNAMIC) {
      continue;
    }
    if (!fits(s.offset, s.filesz / sizeof dyn, sizeof dyn)) {
      return "dynamic section outside the file";
    }
    for (uint64_t at = s.offset; at + sizeof dyn <= s.offset + s.filesz; at += sizeof dyn) {
      const auto tag = static_cast<int64_t>(field(image, at, dyn.d_tag, &dyn));
      if (tag == DT_NULL) {
        break;
      }
      image.dynamic.emplace_back(tag, field(image, at, dyn.d_un, &dyn));
    }
  }
  for (const Section& s : image.sections) {
    if (s.type != SHT_SYMTAB || s.link >= image.sections.size()) {
      continue;
    }
    const Section& strtab = image.sections[s.link];
    if (!fits(s.offset, s.size / sizeof sym, sizeof sym) || !fits(strtab.offset, strtab.size, 1)) {
      return "symbol table outside the file";
    }
    for (uint64_t at = s.offset; at + sizeof sym <= s.offset + s.size; at += sizeof sym) {
      const uint64_t name = field(image, at, sym.st_name, &sym);
      if (name < strtab.size) {
        image.symbols.emplace(
            file.c_str() + strtab.offset + name,
            Symbol{field(image, at, sym.st_value, &sym), field(image, at, sym.st_size, &sym),
                   static_cast<unsigned char>(field(image, at, sym.st_other, &sym))});
      }
    }
  }
  return "";
}

std::string parse(const std::string& file, Image& image) {
  image.file = &file;
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
    return "not an ELF file";
  }
  if (file[EI_DATA] != ELFDATA2LSB && file[EI_DATA] != ELFDATA2MSB) {
    return "an unknown byte order";
  }
  image.big = file[EI_DATA] == ELFDATA2MSB;
  image.wide = file[EI_CLASS] == ELFCLASS64;
  if (file[EI_CLASS] == ELFCLASS32) {
    return parse<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Dyn, Elf32_Sym>(file, image);
  }
  if (file[EI_CLASS] == ELFCLASS64) {
    return parse<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr, Elf64_Dyn, Elf64_Sym>(file, image);
  }
  return "an unknown class";
}

// A two's-complement field of `bits` bits.
int64_t signed_bits(uint64_t value, int bits) {
  const uint64_t sign = uint64_t{1} << (bits - 1);
  value &= (sign << 1) - 1;
  return static_cast<int64_t>(value ^ sign) - static_cast<int64_t>(sign);
}

// Whether the `size` bytes of machine code at the loaded address `addr` hold
// a call to the function `callee`: each architecture's direct call, and on
// mips64el a call through the global offset table. Nothing where the test
// cannot read this machine's calls.
std::optional<bool> calls(const Image& image, uint64_t addr, uint64_t size, const Symbol& callee) {
  // On arm the low bit of a function's address says Thumb.
  const bool thumb = image.machine == EM_ARM && (addr & 1) != 0;
  uint64_t target = callee.value;
  if (image.machine == EM_ARM) {
    addr &= ~uint64_t{1};
    target &= ~uint64_t{1};
  }
  const uint64_t start = image.offset_of(addr, size);
  if (start == 0) {
    return false;
  }
  auto word = [&](uint64_t i, size_t n) { return image.number(start + i, n); };
  switch (image.machine) {
    case EM_X86_64:
    case EM_386:
      // call rel32: E8 and a displacement from the next instruction.
      for (uint64_t i = 0; i + 5 <= size; ++i) {
        if (word(i, 1) == 0xe8 && addr + i + 5 + signed_bits(word(i + 1, 4), 32) == target) {
          return true;
        }
      }
      return false;
    case EM_AARCH64:
      // bl imm26: 100101 and a signed word offset from the instruction itself.
      for (uint64_t i = 0; i + 4 <= size; i += 4) {
        const uint64_t insn = word(i, 4);
        if ((insn >> 26) == 0x25 && addr + i + signed_bits(insn, 26) * 4 == target) {
          return true;
        }
      }
      return false;
    case EM_ARM:
      if (!thumb) {
        // bl imm24 (condition always): a signed word offset from 8 bytes on.
        for (uint64_t i = 0; i + 4 <= size; i += 4) {
          const uint64_t insn = word(i, 4);
          if ((insn >> 24) == 0xeb && addr + i + 8 + signed_bits(insn, 24) * 4 == target) {
            return true;
          }
        }
        return false;
      }
      // Thumb-2 bl: two halfwords, 11110 S imm10 and 11 J1 1 J2 imm11.
      for (uint64_t i = 0; i + 4 <= size; i += 2) {
        const uint64_t high = word(i, 2);
        const uint64_t low = word(i + 2, 2);
        if ((high >> 11) != 0x1e || (low & 0xd000) != 0xd000) {
          continue;
        }
        const uint64_t s = (high >> 10) & 1;
        const uint64_t i1 = ~((low >> 13) ^ s) & 1;
        const uint64_t i2 = ~((low >> 11) ^ s) & 1;
        const uint64_t imm = s << 24 | i1 << 23 | i2 << 22 | (high & 0x3ff) << 12 | (low & 0x7ff) << 1;
        if (addr + i + 4 + signed_bits(imm, 25) == target) {
          return true;
        }
      }
      return false;
    case EM_PPC64:
      // bl: opcode 18 with the link bit, to the callee's local entry point
      // (which st_other places after its global entry). Big-endian files
      // name function descriptors instead.
      if (image.big) {
        return std::nullopt;
      }
      target += ((1U << ((callee.other >> 5) & 7)) >> 2) << 2;
      for (uint64_t i = 0; i + 4 <= size; i += 4) {
        const uint64_t insn = word(i, 4);
        if ((insn & 0xfc000003) == 0x48000001 && addr + i + signed_bits(insn & 0x03fffffc, 26) == target) {
          return true;
        }
      }
      return false;
    case EM_S390:
      // brasl: C0 r5 and a signed halfword offset from the instruction.
      for (uint64_t i = 0; i + 6 <= size; i += 2) {
        if (word(i, 1) == 0xc0 && (word(i + 1, 1) & 0x0f) == 5 &&
            addr + i + signed_bits(word(i + 2, 4), 32) * 2 == target) {
          return true;
        }
      }
      return false;
    case EM_RISCV:
      // jal ra, or auipc ra followed by jalr ra, offset(ra).
      for (uint64_t i = 0; i + 4 <= size; i += 2) {
        const uint64_t insn = word(i, 4);
        if ((insn & 0xfff) == 0x0ef) {
          const uint64_t imm = (insn >> 31) << 20 | ((insn >> 12) & 0xff) << 12 | ((insn >> 20) & 1) << 11 |
                               ((insn >> 21) & 0x3ff) << 1;
          if (addr + i + signed_bits(imm, 21) == target) {
            return true;
          }
        } else if ((insn & 0xfff) == 0x097 && i + 8 <= size) {
          const uint64_t next = word(i + 4, 4);
          if ((next & 0xfffff) == 0x080e7 &&
              addr + i + signed_bits(insn & 0xfffff000, 32) + signed_bits(next >> 20, 12) == target) {
            return true;
          }
        }
      }
      return false;
    case EM_MIPS: {
      // The function sets its global pointer from its own address (lui gp;
      // daddu gp, gp, t9; daddiu gp, gp) and calls through the table there:
      // ld t9, offset(gp), then jalr t9.
      if (size < 32) {
        return false;
      }
      int64_t gp = 0;
      bool gp_set = false;
      for (uint64_t i = 0; i + 12 <= 32 && !gp_set; i += 4) {
        const uint64_t lui = word(i, 4);
        if ((lui >> 16) == 0x3c1c && word(i + 4, 4) == 0x0399e02d && (word(i + 8, 4) >> 16) == 0x679c) {
          gp = static_cast<int64_t>(addr) + signed_bits(lui << 16, 32) + signed_bits(word(i + 8, 4), 16);
          gp_set = true;
        }
      }
      for (uint64_t i = 0; gp_set && i + 8 <= size; i += 4) {
        const uint64_t insn = word(i, 4);
        if ((insn >> 16) != 0xdf99) {
          continue;
        }
        // The compiler may schedule a few other instructions in between.
        bool jalr = false;
        for (uint64_t k = i + 4; k + 4 <= size && k <= i + 32 && !jalr; k += 4) {
          jalr = word(k, 4) == 0x0320f809;
        }
        if (!jalr) {
          continue;
        }
        const uint64_t slot = image.offset_of(static_cast<uint64_t>(gp + signed_bits(insn, 16)), 8);
        if (slot != 0 && image.number(slot, 8) == target) {
          return true;
        }
      }
      return false;
    }
    default: return std::nullopt;
  }
}

// The launcher's bytes and what its headers say.
void read_launcher(std::string& file, Image& elf) {
  file = harness::read_file(LAUNCHER_PATH);
  const std::string wrong = parse(file, elf);
  ASSERT_EQ(wrong, "") << LAUNCHER_PATH;
}

// The machines whose C library ships the start file of a static-pie.
bool static_pie_required(uint16_t machine) {
  return machine == EM_X86_64 || machine == EM_AARCH64 || machine == EM_386;
}

TEST(Elf, TheLauncherIsStaticAndHardened) {
  SKIP_IF_SANITIZED("this test reads a static file");
  std::string file;
  Image elf;
  ASSERT_NO_FATAL_FAILURE(read_launcher(file, elf));
  EXPECT_EQ(elf.machine, EXPECTED_MACHINE);

  // Static-pie where the C library can start one: position-independent, so
  // that the kernel randomises its place, and relocating itself from its own
  // dynamic section. Elsewhere plain static: no dynamic section at all.
  if (static_pie_required(elf.machine)) {
    EXPECT_TRUE(STATIC_PIE) << "the C library has the start file for static-pie here: the build must use it";
  }
  EXPECT_EQ(elf.type, STATIC_PIE ? ET_DYN : ET_EXEC);
  bool relro = false;
  bool stack_seen = false;
  bool dynamic = false;
  for (const Segment& s : elf.segments) {
    EXPECT_NE(s.type, static_cast<uint32_t>(PT_INTERP)) << "no program interpreter";
    if (s.type == PT_DYNAMIC) {
      dynamic = true;
    } else if (s.type == PT_GNU_RELRO) {
      relro = true;
    } else if (s.type == PT_GNU_STACK) {
      stack_seen = true;
      EXPECT_EQ(s.flags & PF_X, 0U) << "the stack must not be executable";
    }
  }
  EXPECT_TRUE(relro);
  EXPECT_TRUE(stack_seen);
  EXPECT_EQ(dynamic, static_cast<bool>(STATIC_PIE))
      << "a dynamic section only for a static-pie's own relocation";
  if (STATIC_PIE) {
    uint64_t flags = 0;
    uint64_t flags_1 = 0;
    for (const auto& [tag, value] : elf.dynamic) {
      EXPECT_NE(tag, DT_NEEDED) << "no shared library may be needed";
      if (tag == DT_FLAGS) {
        flags = value;
      } else if (tag == DT_FLAGS_1) {
        flags_1 = value;
      }
    }
    EXPECT_NE(flags_1 & DF_1_PIE, 0U);
    EXPECT_TRUE((flags & DF_BIND_NOW) != 0 || (flags_1 & DF_1_NOW) != 0) << "full RELRO needs BIND_NOW";
  }

  // The file starts where its build says: in its own early start, or in the
  // C library's entry (named __start on mips).
  const char* const entry = EARLY_START ? "quorvane_entry" : elf.machine == EM_MIPS ? "__start" : "_start";
  ASSERT_TRUE(elf.symbols.count(entry)) << entry;
  EXPECT_EQ(elf.entry, elf.symbols[entry].value) << "the file does not start at " << entry;

  // The C library brings __stack_chk_fail into every static file, whatever
  // the flags; only a call to it from the launcher's own code shows that the
  // launcher was built with the stack protector.
  ASSERT_TRUE(elf.symbols.count("main") && elf.symbols.count("__stack_chk_fail"));
  const Symbol& main_sym = elf.symbols["main"];
  const std::optional<bool> guarded =
      calls(elf, main_sym.value, main_sym.size, elf.symbols["__stack_chk_fail"]);
  EXPECT_FALSE(guarded.has_value() && !*guarded)
      << "main never calls __stack_chk_fail: built without the stack protector";

  // Control-flow protection marks where an indirect branch may land: main
  // starts with endbr64 on x86-64, endbr32 on i386, and paciasp or bti c on
  // arm64. The other machines have no such protection in GCC. A sanitizer
  // may put a prologue in front: Clang 14's -fsanitize=function begins each
  // function with a short jump over its signature, and the pad is where
  // that jump lands.
  uint64_t pad = main_sym.value;
  std::string where = "main";
  if (elf.machine == EM_X86_64 || elf.machine == EM_386) {
    const uint64_t at = elf.offset_of(pad, 2);
    ASSERT_NE(at, 0U);
    const int64_t over = signed_bits(elf.number(at + 1, 1), 8);
    if (elf.number(at, 1) == 0xeb && over > 0 && over <= 16) {
      pad += 2 + static_cast<uint64_t>(over);
      where += " past the jump over its " + std::to_string(over) + "-byte prologue";
    }
  }
  const uint64_t code = elf.offset_of(pad, 4);
  ASSERT_NE(code, 0U);
  const uint64_t first = elf.number(code, 4);
  // What is there, for a message that cannot tell why it is not a pad.
  std::string found = where + " begins with";
  for (uint64_t i = 0; i < 4; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, " %02x", static_cast<unsigned char>(file[code + i]));
    found += byte;
  }
  const std::string unknown = "; either built without it, or something this test does not read comes first";
  if (elf.machine == EM_X86_64) {
    EXPECT_EQ(first, 0xfa1e0ff3U) << found << ", not endbr64 (f3 0f 1e fa) of -fcf-protection" << unknown;
  } else if (elf.machine == EM_386) {
    EXPECT_EQ(first, 0xfb1e0ff3U) << found << ", not endbr32 (f3 0f 1e fb) of -fcf-protection" << unknown;
  } else if (elf.machine == EM_AARCH64) {
    EXPECT_TRUE(first == 0xd503233fU || first == 0xd503245fU)
        << found << " (in file order), neither paciasp nor bti c of -mbranch-protection" << unknown;
  }
  if (!guarded) {
    GTEST_SKIP() << "the test reads no calls of machine " << elf.machine
                 << ": the stack protector went unchecked";
  }
}

// A test of its own, since some compilers and C libraries fortify nothing:
// its skip then names only what did not run.
TEST(Elf, TheLaunchersCallsAreFortified) {
  SKIP_IF_SANITIZED("this test reads a static file");
  std::string file;
  Image elf;
  ASSERT_NO_FATAL_FAILURE(read_launcher(file, elf));
  // Fortification needs optimisation; the build says whether it has it.
  // Where the compiler and C library fortify nothing, it says why
  // (LAUNCHER_UNFORTIFIED); GCC's fortified snprintf is __snprintf_chk,
  // Clang's __vsnprintf_chk.
#if !defined(LAUNCHER_FORTIFIED) || !defined(LAUNCHER_UNFORTIFIED)
#error \
    "LAUNCHER_FORTIFIED, LAUNCHER_UNFORTIFIED: the build must say whether the launcher's calls are fortified"
#endif
  const bool unfortified = std::strlen(LAUNCHER_UNFORTIFIED) != 0;
  const bool checked_format = elf.symbols.count("__snprintf_chk") || elf.symbols.count("__vsnprintf_chk");
  if (unfortified) {
    EXPECT_FALSE(checked_format) << "the build says the launcher is not fortified, but it is";
    GTEST_SKIP() << LAUNCHER_UNFORTIFIED << ": the fortified calls were not checked";
  }
  if (!LAUNCHER_FORTIFIED) {
    GTEST_SKIP() << "built without optimisation (-O0), where _FORTIFY_SOURCE does nothing: "
                    "the fortified calls were not checked";
  }
  EXPECT_TRUE(checked_format) << "the target path is formatted with a size check";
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
  std::string file;
  Image elf;
  ASSERT_NO_FATAL_FAILURE(read_launcher(file, elf));
  // The feature bits of each GNU property, by type. A note's header is three
  // words in either class; a property's data is padded to the class's word.
  const uint64_t word = elf.wide ? 8 : 4;
  std::map<uint64_t, uint64_t> features;
  for (const Segment& s : elf.segments) {
    if (s.type != PT_NOTE) {
      continue;
    }
    // Notes are padded to the segment's alignment: 8 for 64-bit properties, 4 for others.
    const uint64_t pad = s.align == 8 ? 7 : 3;
    for (uint64_t off = s.offset; off + 12 <= s.offset + s.filesz;) {
      ASSERT_LE(off + 12, file.size());
      const uint64_t namesz = elf.number(off, 4);
      const uint64_t descsz = elf.number(off + 4, 4);
      const uint64_t type = elf.number(off + 8, 4);
      const uint64_t desc = off + ((12 + namesz + pad) & ~pad);
      ASSERT_LE(desc + descsz, file.size());
      if (type == NT_GNU_PROPERTY_TYPE_0 && namesz == 4 &&
          std::memcmp(file.data() + off + 12, "GNU", 4) == 0) {
        // Each property: type, size, data padded to a word.
        for (uint64_t p = desc; p + 8 <= desc + descsz;) {
          const uint64_t kind = elf.number(p, 4);
          const uint64_t size = elf.number(p + 4, 4);
          if (size >= 4 && p + 8 + size <= desc + descsz) {
            features[kind] |= elf.number(p + 8, 4);
          }
          p += 8 + ((size + word - 1) & ~(word - 1));
        }
      }
      off = desc + ((descsz + pad) & ~pad);
    }
  }
  if (elf.machine == EM_X86_64 || elf.machine == EM_386) {
    EXPECT_EQ(features[GNU_PROPERTY_X86_FEATURE_1_AND] &
                  (GNU_PROPERTY_X86_FEATURE_1_IBT | GNU_PROPERTY_X86_FEATURE_1_SHSTK),
              0U)
        << "the file declares indirect branch tracking or a shadow stack";
  } else if (elf.machine == EM_AARCH64) {
    EXPECT_EQ(features[GNU_PROPERTY_AARCH64_FEATURE_1_AND] & GNU_PROPERTY_AARCH64_FEATURE_1_BTI, 0U)
        << "the file declares branch target identification";
  }
}

}  // namespace
