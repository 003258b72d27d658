# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The early start (src/fast_start.cpp), and what keeps calls out of code that
# runs without the C library. Decides QUORVANE_FAST_START (the option, turned
# off where the compiler flags put calls into such code that no flag takes
# out), QUORVANE_RAW_SYSCALLS (whether the programs without a C library, the
# tests' stand-in and the benchmark's floor, are built), QUORVANE_NO_CALLS
# and QUORVANE_NO_CALLS_LINK (the flags such code gets after the packager's),
# and makes the object library quorvane_fast_start. Needs QUORVANE_HARDENING
# and QUORVANE_STATIC_PIE.

# Before the C library starts, the file's entry makes the ordinary start
# itself and leaves everything unusual to main() (src/fast_start.cpp). It
# is written for x86-64 and arm64; elsewhere, or with this option off, the
# file starts in the C library as usual.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|aarch64|arm64)$")
  set(fast_start_here ON)
else()
  set(fast_start_here OFF)
endif()
# The raw system calls (src/raw_syscall.h) are written for the same two.
set(QUORVANE_RAW_SYSCALLS ${fast_start_here})
option(QUORVANE_FAST_START "Start the application before the C library starts, where nothing is unusual" ${fast_start_here})
if(QUORVANE_FAST_START AND NOT fast_start_here)
  message(FATAL_ERROR "QUORVANE_FAST_START is written for x86-64 and arm64 only, not ${CMAKE_SYSTEM_PROCESSOR}")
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
# Some flags have no opposite (--coverage, Clang's -finstrument-functions)
# and would still put calls in. Whether any does is seen in the early start itself, compiled here as
# it will be built: then the launcher is built without the early start, and
# the programs without a C library are left out, rather than built to crash.
set(no_calls_probe ${PROJECT_BINARY_DIR}/CMakeFiles/quorvane-no-calls.o)
if(QUORVANE_RAW_SYSCALLS)
  if(CMAKE_CONFIGURATION_TYPES)
    set(probe_configs ${CMAKE_CONFIGURATION_TYPES})
  else()
    set(probe_configs "${CMAKE_BUILD_TYPE}")
  endif()
  set(probe_calls "")
  foreach(config IN LISTS probe_configs)
    string(TOUPPER "${config}" upper)
    separate_arguments(probe_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}")
    set(hardening ${QUORVANE_HARDENING})
    list(FILTER hardening EXCLUDE REGEX "^\\$<")
    execute_process(COMMAND ${QUORVANE_COMPILER} ${CMAKE_CXX20_STANDARD_COMPILE_OPTION} -O2 ${probe_flags}
        ${hardening} ${QUORVANE_NO_CALLS} -fPIE -c ${PROJECT_SOURCE_DIR}/src/fast_start.cpp -o ${no_calls_probe}
      RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE error)
    if(failed)
      message(FATAL_ERROR "The early start does not compile with these flags:\n${error}")
    endif()
    execute_process(COMMAND ${CMAKE_NM} -u ${no_calls_probe} OUTPUT_VARIABLE undefined RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${CMAKE_NM} cannot read ${no_calls_probe}")
    endif()
    string(REGEX MATCHALL "[^ \n]+\n" symbols "${undefined}")
    foreach(symbol IN LISTS symbols)
      string(STRIP "${symbol}" symbol)
      # _start is the C library's entry, which the early start goes on to;
      # the linker resolves the table's own symbol.
      if(NOT symbol MATCHES "^(U|_start|_GLOBAL_OFFSET_TABLE_)$")
        list(APPEND probe_calls ${symbol})
      endif()
    endforeach()
  endforeach()
  file(REMOVE ${no_calls_probe})
  if(probe_calls)
    list(REMOVE_DUPLICATES probe_calls)
    list(JOIN probe_calls ", " probe_calls)
    message(STATUS "The compiler flags put calls (${probe_calls}) into code that runs without the C library, "
      "and no flag takes them out: the launcher is built without the early start, the tests and the "
      "benchmark without their programs that have no C library")
    set(QUORVANE_RAW_SYSCALLS OFF)
    set(QUORVANE_FAST_START OFF)
  endif()
endif()
if(QUORVANE_FAST_START)
  # Real machine code even where the packager links with -flto, so that the
  # rules can be checked in the object. The packager's flags come first, so
  # these win.
  add_library(quorvane_fast_start OBJECT ${PROJECT_SOURCE_DIR}/src/fast_start.cpp)
  target_compile_options(quorvane_fast_start PRIVATE
    ${QUORVANE_WARNINGS} -Wpedantic -fno-exceptions -fno-rtti ${QUORVANE_HARDENING} ${QUORVANE_NO_CALLS})
  # Linked into a static-pie, whatever the packager's flags say.
  set_property(TARGET quorvane_fast_start PROPERTY POSITION_INDEPENDENT_CODE)
  if(QUORVANE_STATIC_PIE)
    target_compile_options(quorvane_fast_start PRIVATE -fPIE)
  endif()
endif()
