# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The early start (src/early_start.cpp), and what keeps calls out of code that
# runs without the C library. Decides QUORVANE_EARLY_START (the option, turned
# off where the compiler flags put calls into such code that no flag takes
# out; QUORVANE_FAST_START, its name in 1.0.0, is a deprecated alias, and so
# is QUORVANE_REQUIRE_FAST_START of QUORVANE_REQUIRE_EARLY_START),
# QUORVANE_RAW_SYSCALLS (whether the programs without a C library, the
# tests' stand-in and the benchmark's floor, are built), QUORVANE_NO_CALLS
# and QUORVANE_NO_CALLS_LINK (the flags such code gets after the packager's),
# and makes the object library quorvane_early_start. Needs QUORVANE_HARDENING
# and QUORVANE_STATIC_PIE.

# Before the C library starts, the file's entry makes a start where nothing
# is unusual itself and leaves everything else to the C library's start,
# whose main() does the whole job (src/early_start.cpp). It
# is written for x86-64 and arm64; elsewhere, or with this option off, the
# file starts in the C library as usual.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|aarch64|arm64)$")
  set(early_start_here ON)
else()
  set(early_start_here OFF)
endif()
# The raw system calls (src/raw_syscall.h) are written for the same two.
set(QUORVANE_RAW_SYSCALLS ${early_start_here})
option(QUORVANE_EARLY_START "Start the application before the C library starts, where nothing is unusual" ${early_start_here})
option(QUORVANE_REQUIRE_EARLY_START
  "Fail the configure step where the compiler flags would make the launcher drop its early start (x86-64 and arm64)" OFF)
# The names these options had in 1.0.0 still work, saying so: a value given
# under the old name is moved to the new one and the old one forgotten, so
# that it cannot later override the new name given on its own.
foreach(old IN ITEMS FAST_START REQUIRE_FAST_START)
  string(REPLACE FAST_START EARLY_START new ${old})
  if(DEFINED QUORVANE_${old})
    message(DEPRECATION "QUORVANE_${old} is deprecated: use QUORVANE_${new}, which it sets here to ${QUORVANE_${old}}")
    set_property(CACHE QUORVANE_${new} PROPERTY VALUE "${QUORVANE_${old}}")
    unset(QUORVANE_${old} CACHE)
  endif()
endforeach()
if(QUORVANE_EARLY_START AND NOT early_start_here)
  message(FATAL_ERROR "QUORVANE_EARLY_START is written for x86-64 and arm64 only, not ${CMAKE_SYSTEM_PROCESSOR}")
endif()

# Code that runs without the C library (the early start, and the test's and
# the benchmark's programs that have none) may call no function: none is set
# up, and its memcpy and memset are not even resolved. These come after the
# packager's flags and switch off what would put a call in: builtins and
# loops turned into library calls, buffers filled by the compiler (Clang
# fills a large one with memset even when freestanding), the stack protector
# and fortification (they need the thread pointer), sanitizers, profiling
# and coverage counters, instrumented entries, and -flto, which would leave
# no machine code in the object to check. Each compiler gets the flags it
# has: GCC has no -fno-profile-instr-generate, Clang no
# -fno-tree-loop-distribute-patterns or -fno-instrument-functions.
include(CheckCXXCompilerFlag)
set(QUORVANE_NO_CALLS -ffreestanding -fno-builtin -fno-stack-protector -U_FORTIFY_SOURCE -fno-lto)
foreach(flag -fno-tree-loop-distribute-patterns -ftrivial-auto-var-init=uninitialized -fno-sanitize=all
    -fno-sanitize-coverage=trace-pc,trace-cmp -fno-profile-arcs -fno-test-coverage -fno-profile-generate
    -fno-profile-instr-generate -fno-coverage-mapping -fno-instrument-functions -fno-xray-instrument)
  string(MAKE_C_IDENTIFIER "QUORVANE_TAKES${flag}" takes)
  check_cxx_compiler_flag(${flag} ${takes})
  if(${takes})
    list(APPEND QUORVANE_NO_CALLS ${flag})
  endif()
endforeach()
# Linked without the C library, such code gets no sanitizer's run-time either.
set(QUORVANE_NO_CALLS_LINK "")
if(QUORVANE_TAKES_fno_sanitize_all)
  set(QUORVANE_NO_CALLS_LINK -fno-sanitize=all)
endif()
# Whether anything puts calls into the early start is seen in its object,
# compiled here twice: with this project's flags alone, where a call can only
# be a mistake in the code, which fails the configure step; and as it will be
# built, with the packager's flags first. Some of those have no opposite
# (--coverage, Clang's -finstrument-functions) and still put calls in: then
# the launcher is built without the early start, and the programs without a
# C library are left out, rather than built to crash; the tests and the
# benchmark that need them are still registered, and skip saying why;
# QUORVANE_REQUIRE_EARLY_START (above) makes that an error instead.
set(QUORVANE_EARLY_START_DROPPED "")
set(no_calls_probe ${PROJECT_BINARY_DIR}/CMakeFiles/quorvane-no-calls.o)
# The functions that the early start's object calls, compiled with the flags
# given after `out` first, into the variable `out`, demangled, parted by ", ".
function(quorvane_early_start_calls out)
  set(hardening ${QUORVANE_HARDENING})
  list(FILTER hardening EXCLUDE REGEX "^\\$<")
  execute_process(COMMAND ${QUORVANE_COMPILER} ${CMAKE_CXX20_STANDARD_COMPILE_OPTION} -O2 ${ARGN}
      ${hardening} ${QUORVANE_NO_CALLS} -fPIE -c ${PROJECT_SOURCE_DIR}/src/early_start.cpp -o ${no_calls_probe}
    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "The early start does not compile with these flags:\n${error}")
  endif()
  execute_process(COMMAND ${CMAKE_NM} -u -C ${no_calls_probe} OUTPUT_VARIABLE undefined RESULT_VARIABLE failed)
  file(REMOVE ${no_calls_probe})
  if(failed)
    message(FATAL_ERROR "${CMAKE_NM} cannot read ${no_calls_probe}")
  endif()
  string(REPLACE ";" "\\;" undefined "${undefined}")
  string(REPLACE "\n" ";" undefined "${undefined}")
  set(calls "")
  foreach(line IN LISTS undefined)
    # _start is the C library's entry, which the early start goes on to;
    # the linker resolves the table's own symbol.
    if(line MATCHES "^ *[A-Za-z] (.+)$")
      set(symbol "${CMAKE_MATCH_1}")
      if(NOT symbol MATCHES "^(_start|_GLOBAL_OFFSET_TABLE_)$")
        list(APPEND calls "${symbol}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES calls)
  list(JOIN calls ", " calls)
  set(${out} "${calls}" PARENT_SCOPE)
endfunction()
if(QUORVANE_RAW_SYSCALLS)
  quorvane_early_start_calls(own_calls)
  if(own_calls)
    message(FATAL_ERROR "The early start (src/early_start.cpp) calls ${own_calls}, with this project's flags "
      "alone: code that runs before the C library may call no function")
  endif()
  if(CMAKE_CONFIGURATION_TYPES)
    set(probe_configs ${CMAKE_CONFIGURATION_TYPES})
  else()
    set(probe_configs "${CMAKE_BUILD_TYPE}")
  endif()
  set(probe_calls "")
  foreach(config IN LISTS probe_configs)
    string(TOUPPER "${config}" upper)
    separate_arguments(probe_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}")
    quorvane_early_start_calls(calls ${probe_flags})
    if(calls)
      list(APPEND probe_calls "${calls}")
    endif()
  endforeach()
  if(probe_calls)
    list(REMOVE_DUPLICATES probe_calls)
    list(JOIN probe_calls ", " probe_calls)
    string(CONCAT why "compiler flags put calls (${probe_calls}) into code that runs without the C library, "
      "and no flag takes them out")
    if(QUORVANE_REQUIRE_EARLY_START AND QUORVANE_EARLY_START)
      message(FATAL_ERROR "The early start is required (QUORVANE_REQUIRE_EARLY_START), but the "
        "${why}: remove the flag that puts them in, or turn the requirement off")
    endif()
    message(STATUS "The ${why}: the launcher is built without the early start, the tests "
      "and the benchmark without their programs that have no C library")
    set(QUORVANE_EARLY_START_DROPPED "built without the early start: the ${why}")
    set(QUORVANE_RAW_SYSCALLS OFF)
    set(QUORVANE_EARLY_START OFF)
  endif()
endif()
if(QUORVANE_REQUIRE_EARLY_START AND NOT QUORVANE_EARLY_START)
  if(early_start_here)
    message(FATAL_ERROR "The early start is required (QUORVANE_REQUIRE_EARLY_START), but QUORVANE_EARLY_START is off")
  endif()
  # Elsewhere there is none to drop.
  message(STATUS "QUORVANE_REQUIRE_EARLY_START has no effect on ${CMAKE_SYSTEM_PROCESSOR}, which has no early start")
endif()
if(QUORVANE_EARLY_START)
  # Real machine code even where the packager links with -flto, so that the
  # rules can be checked in the object. The packager's flags come first, so
  # these win.
  add_library(quorvane_early_start OBJECT ${PROJECT_SOURCE_DIR}/src/early_start.cpp)
  target_compile_options(quorvane_early_start PRIVATE
    ${QUORVANE_WARNINGS} -Wpedantic -fno-exceptions -fno-rtti ${QUORVANE_HARDENING} ${QUORVANE_NO_CALLS})
  # Linked into a static-pie, whatever the packager's flags say.
  set_property(TARGET quorvane_early_start PROPERTY POSITION_INDEPENDENT_CODE)
  if(QUORVANE_STATIC_PIE)
    target_compile_options(quorvane_early_start PRIVATE -fPIE)
  endif()
endif()
