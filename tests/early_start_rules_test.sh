#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The rules for code that runs before the C library, which no compiler
# enforces, checked in its object file: no thread pointer, no call but to
# its own function and the C library's entry, no relocation that would need
# the file to have relocated itself, and control-flow and stack-clash
# protection kept; with OWN-FLAGS "own-flags" (built with the project's
# flags alone), also no constant outside the early start's own section.
# Usage: early_start_rules_test.sh OBJDUMP READELF OBJECT [OWN-FLAGS]
set -eu
. "${0%/*}/verdicts.sh"
# The output of the tools read here is the C locale's, whatever the caller's.
export LC_ALL=C
objdump=$1 readelf=$2 object=$3 own_flags=${4:-}
machine=$("$readelf" -h "$object" | sed -n 's/^ *Machine: *//p')
code=$("$objdump" -d --no-show-raw-insn "$object")
# Debug information is never loaded, so its relocations do not count.
relocations=$("$readelf" -rW "$object" |
  awk '/^Relocation section/ { debug = ($3 ~ /debug/) } !debug && $3 ~ /^R_/ { print $3, $5 }')
{ [ -n "$code" ] && [ -n "$relocations" ]; } || fail "cannot read $object"

# No symbol from outside but the C library's entry, whatever the relocation
# that names it; then each relocation by type, with its symbol: only those
# resolved when the file is linked, and branches only to the early start
# itself or the C library's entry.
case $machine in
  *X86-64) data='R_X86_64_PC32' branch='R_X86_64_PLT32' ;;
  AArch64)
    # A page relative to the program counter, and an offset in that page.
    data='R_AARCH64_ADR_PREL_PG_HI21 R_AARCH64_ADD_ABS_LO12_NC R_AARCH64_PREL32'
    data="$data R_AARCH64_LDST8_ABS_LO12_NC R_AARCH64_LDST16_ABS_LO12_NC R_AARCH64_LDST32_ABS_LO12_NC"
    data="$data R_AARCH64_LDST64_ABS_LO12_NC R_AARCH64_LDST128_ABS_LO12_NC"
    branch='R_AARCH64_CALL26 R_AARCH64_JUMP26' ;;
  *) fail "no rules for machine '$machine'" ;;
esac
undefined=$("$readelf" -sW "$object" | awk '$7 == "UND" && $8 != "" && $8 != "_start" { print $8 }' | sort -u)
for symbol in $undefined; do
  fail "a call or jump to $symbol: nothing outside this file is set up yet"
done
printf '%s\n' "$relocations" | while read -r type symbol; do
  case " $data " in *" $type "*) continue ;; esac
  case " $branch " in
    *" $type "*)
      case $symbol in
        quorvane_early_start | _start) continue ;;
      esac
      fail "a call or jump to $symbol: nothing outside this file is set up yet" ;;
  esac
  fail "relocation $type against $symbol would need the file relocated at run time"
done || exit 1

# Instructions by machine: the thread pointer, indirect calls, landing pads
# at both entries, and the probes of the large frame.
entry() { printf '%s\n' "$code" | awk -v f="<$1>:" '$2 == f { getline; $1 = ""; print; exit }'; }
case $machine in
  *X86-64)
    ! printf '%s\n' "$code" | grep -qE '%[fg]s:' || fail "the thread pointer is used (stack protector or thread-local data)"
    ! printf '%s\n' "$code" | grep -qE 'callq?[[:space:]]+\*' || fail "an indirect call"
    for f in quorvane_entry quorvane_early_start; do
      entry $f | grep -q endbr64 || fail "$f does not start with endbr64"
    done
    # A frame larger than a page is allocated a page at most at a time, with
    # a probe between allocations: a store or read-modify-write to the
    # stack pointer's memory (GCC's orq or orb $0x0, Clang's movq $0x0).
    # GNU objdump writes "sub $0x1000,%rsp", llvm-objdump "subq $4096, %rsp".
    probes=$(printf '%s\n' "$code" | awk '
      function number(text, i, n, digit) {
        if (text !~ /^0x/) return text + 0
        n = 0
        for (i = 3; i <= length(text); i++) n = n * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
        return n
      }
      /^[0-9a-f]+ <.*>:$/ { inside = ($2 == "<quorvane_early_start>:"); next }
      !inside || NF < 3 { next }
      {
        insn = $2; operands = ""
        for (i = 3; i <= NF && $i !~ /^#/; i++) operands = operands $i
        if (insn ~ /^subq?$/ && operands ~ /^\$(0x[0-9a-f]+|[0-9]+),%rsp$/) {
          size = operands; sub(/^\$/, "", size); sub(/,%rsp$/, "", size); size = number(size)
          total += size
          if (size > 4096 || (allocated && !probed)) { print "unprobed " size; exit }
          allocated = 1; probed = 0
        } else if (operands ~ /(^|,)(-?0x[0-9a-f]+|-?[0-9]+)?\(%rsp\)$/ && insn !~ /^(cmp|test|lea|push|pop|call|j|nop)/) {
          probed = 1
        }
      }
      END { print "total " total }')
    case $probes in
      unprobed*) fail "a stack allocation of $(printf '%s' "$probes" | sed -n 's/^unprobed \([0-9]*\).*/\1/p') bytes without a stack-clash probe before it" ;;
    esac
    total=${probes##*total }
    [ "${total:-0}" -gt 4096 ] || fail "found no frame larger than a page in quorvane_early_start (stack-clash probes unchecked)"
    ;;
  AArch64)
    ! printf '%s\n' "$code" | grep -q 'tpidr_el0' || fail "the thread pointer is used (stack protector or thread-local data)"
    ! printf '%s\n' "$code" | grep -qE '(^|[[:space:]])blr[[:space:]]' || fail "an indirect call"
    entry quorvane_entry | grep -qE 'bti|hint[[:space:]]+#?0x22' || fail "quorvane_entry does not start with bti c"
    entry quorvane_early_start | grep -qE 'paciasp|bti' || fail "quorvane_early_start has no branch protection"
    # GCC assumes a guard of 64 KiB on arm64 and probes only frames that
    # come near it; such a frame without probes is the fault.
    largest=$(printf '%s\n' "$code" | sed -nE 's/.*(mov[[:space:]]+x1[0-7],|sub[[:space:]]+sp, sp,) #(0x[0-9a-f]+).*/\2/p' |
      while read -r n; do printf '%d\n' "$n"; done | sort -n | tail -n 1)
    [ "${largest:-0}" -gt 0 ] || fail "found no frame allocation"
    [ "$largest" -lt 61440 ] || printf '%s\n' "$code" | grep -qE 'str[[:space:]]+xzr, \[sp' ||
      fail "a frame of $largest bytes without stack-clash probes"
    ;;
esac
# The constants sit beside the code, in a section that the link puts into
# .text: among the C library's read-only data each costs a page fault more
# on every start. A packager's flags may put some there (-O0, or buffers
# filled with a pattern), which costs that time but breaks nothing.
if [ "$own_flags" = own-flags ]; then
  sections=$("$readelf" -SW "$object" | sed -n 's/^ *\[ *[0-9]*\] *//p')
  printf '%s\n' "$sections" | awk '$1 == ".text.quorvane_constants" { found = 1 } END { exit !found }' ||
    fail "no section .text.quorvane_constants: the early start's constants are not beside its code"
  pooled=$(printf '%s\n' "$sections" | awk '$1 ~ /^\.rodata/ && $5 !~ /^0+$/ { printf " %s", $1 }')
  [ -z "$pooled" ] || fail "constants among the C library's read-only data (section$pooled), not beside the code"
fi
echo "early start rules: ok"
