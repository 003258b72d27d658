#!/bin/sh
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# What the built launcher is, read with binutils: a file that holds nothing
# but this project's code, needs nothing at run time, and keeps its
# protections.
#   - static: no interpreter, no needed library, no undefined symbol;
#   - position-independent where it is static-pie, with only the relative
#     relocations it applies to itself, and full RELRO;
#   - a stack that is not executable;
#   - its link map names only the launcher's own objects: no archive member,
#     no start file, no run-time library;
#   - the stack protector: its code calls __stack_chk_fail, which is the
#     file's own, and the guard lies where this machine's compiler reads it;
#   - where the architecture has them, the landing pads and properties the
#     file declares are those its code was built with.
# Usage: elf_test.sh READELF OBJDUMP NM LAUNCHER MACHINE STATIC_PIE THREAD_GUARD OBJECT...
# (MACHINE as readelf names it; STATIC_PIE and THREAD_GUARD 1 or 0; the
# objects as the link took them)
set -eu
. "${0%/*}/verdicts.sh"
export LC_ALL=C
readelf=$1 objdump=$2 nm=$3 file=$4 machine=$5 pie=$6 thread_guard=$7
shift 7
[ -f "$file" ] || fail "no launcher at $file"
map=$file.map
[ -f "$map" ] || fail "no link map at $map"

# Position-independent wherever the file can relocate itself: everywhere
# but on mips64el.
case $machine in
  *MIPS*) want_pie=0 ;;
  *) want_pie=1 ;;
esac
[ "$pie" = "$want_pie" ] || fail "the build chose STATIC_PIE=$pie for $machine, where it must be $want_pie"

header=$("$readelf" -hW "$file")
got=$(printf '%s\n' "$header" | sed -n 's/^ *Machine: *//p')
[ "$got" = "$machine" ] || fail "the file is for $got, not $machine"
type=$(printf '%s\n' "$header" | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')
if [ "$pie" = 1 ]; then
  [ "$type" = DYN ] || fail "a static-pie must be of type DYN, not $type"
else
  [ "$type" = EXEC ] || fail "a file at a fixed address must be of type EXEC, not $type"
fi

segments=$("$readelf" -lW "$file")
! printf '%s\n' "$segments" | grep -q ' INTERP ' || fail "the file asks for an interpreter"
stack=$(printf '%s\n' "$segments" | grep ' GNU_STACK ') || fail "the file has no GNU_STACK header"
! printf '%s\n' "$stack" | grep -qE ' RWE | E ' || fail "the stack is executable: $stack"

dynamic=$("$readelf" -dW "$file")
! printf '%s\n' "$dynamic" | grep -q '(NEEDED)' || fail "the file needs a library: $(printf '%s\n' "$dynamic" | grep '(NEEDED)')"
if [ "$pie" = 1 ]; then
  printf '%s\n' "$segments" | grep -q ' GNU_RELRO ' || fail "a static-pie without RELRO"
  printf '%s\n' "$dynamic" | grep -q 'FLAGS_1.*PIE' || fail "a static-pie whose FLAGS_1 lack PIE"
  printf '%s\n' "$dynamic" | grep -qE '\(FLAGS\).*BIND_NOW|FLAGS_1.*NOW' || fail "a static-pie without BIND_NOW"
else
  ! printf '%s\n' "$dynamic" | grep -v 'There is no dynamic section' | grep -q . ||
    fail "a file at a fixed address has a dynamic section"
fi
other=$("$readelf" -rW "$file" | grep -E '^[0-9a-f]+ ' | grep -vE ' R_[A-Z0-9]+_(RELATIVE|REL32) ' || true)
[ -z "$other" ] || fail "relocations other than relative ones, which the file cannot apply:
$other"

undefined=$("$nm" -u "$file")
[ -z "$undefined" ] || fail "undefined symbols, which nothing at run time defines:
$undefined"

# The link map: every input file is one of the launcher's objects.
# (Names with * or ? are the default linker script's patterns, not files.)
inputs=$(sed 's/[^ ]*[*?][^ ]*//g' "$map" | grep -oE '[^ ():]+\.(o|obj|a|so)([ ():]|$)' | sed 's/[ ():]$//' | sort -u)
for input in $inputs; do
  known=
  # Under link-time optimisation the linker compiles the objects' own
  # form again into parts it names itself (GCC's *.ltrans*.o and, with
  # debug information, *.debug.temp.o; lld's
  # ld-temp.o); a library would still be named as itself.
  case $input in *.ltrans*.o | *.debug.temp.o | *ld-temp.o | *.lto.o) continue ;; esac
  for object; do
    object=$(printf '%s\n' "$object" | sed 's|/\./|/|g')
    case $object in "$input" | */"$input") known=1 ;; esac
  done
  [ -n "$known" ] || fail "the link map names $input, which is not one of the launcher's objects"
done
[ -n "$inputs" ] || fail "the link map $map names no object at all: cannot tell what went in"

# The stack protector: called from the file's own code, and answered by it.
symbols=$("$nm" "$file")
printf '%s\n' "$symbols" | grep -qE ' [Tt] __stack_chk_fail$' || fail "the file defines no __stack_chk_fail"
# (ppc64el's calls go to the function's local entry, 8 bytes in.)
calls=$("$objdump" -d "$file" | awk '
  /^[0-9a-f]+ <.*>:$/ { inside = ($2 ~ /^<__stack_chk_fail/) }
  !inside && /<__stack_chk_fail(_local)?(\+0x8)?>/ { n++ }
  END { print n + 0 }')
[ "$calls" -gt 0 ] || fail "no code of the file calls __stack_chk_fail: it was built without the stack protector"
if [ "$thread_guard" = 1 ]; then
  printf '%s\n' "$symbols" | grep -qE ' [bBdD] quorvane_thread_block$' ||
    fail "the guard is read through the thread pointer, but the file has no block for it"
else
  printf '%s\n' "$symbols" | grep -qE ' [bBdD] __stack_chk_guard$' || fail "the file holds no global __stack_chk_guard"
fi

# Landing pads and properties, as each architecture's flags make them.
notes=$("$readelf" -nW "$file")
case $machine in
  *X86-64* | *80386*)
    printf '%s\n' "$notes" | grep -q 'x86 feature: IBT, SHSTK' ||
      fail "built with -fcf-protection=full, the file does not declare IBT and SHSTK: $(printf '%s\n' "$notes" | grep feature)"
    ;;
  AArch64)
    printf '%s\n' "$notes" | grep -q 'AArch64 feature: BTI, PAC' ||
      fail "built with -mbranch-protection=standard, the file does not declare BTI and PAC: $(printf '%s\n' "$notes" | grep feature)"
    ;;
esac
echo "elf: ok ($type, $calls calls of __stack_chk_fail)"
