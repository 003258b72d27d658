# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# What the launcher's own code is built and hardened with. Decides
# QUORVANE_FREESTANDING (code that needs no C library and no run-time),
# QUORVANE_HARDENING (the stack protector with a guard the file can set
# itself, stack-clash probes, and control-flow protection where the
# architecture has it, with -O2 where no -O level is given) and
# QUORVANE_THREAD_GUARD (whether the compiler reads the guard through the
# thread pointer, which the entry then points at a block of the file's own);
# and defines quorvane_optimisation(), which the tests use too. The launcher
# is trusted with every start, so this holds in every build type.
include(CheckCXXCompilerFlag)

set(QUORVANE_FREESTANDING -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-unwind-tables -ffunction-sections -fdata-sections)

# No header of a C library can reach the launcher's code: it is compiled with
# none of the usual include directories, only the compiler's own (stddef.h)
# and a directory of the kernel's headers alone (linux/, asm/, asm-generic/:
# the numbers and structures of the system calls), found where this
# compiler finds them.
set(dir ${PROJECT_BINARY_DIR}/CMakeFiles/quorvane-kernel-headers)
file(WRITE ${dir}/probe.cpp "#include <asm/unistd.h>\n#include <linux/types.h>\n#include <asm-generic/int-ll64.h>\n")
separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
execute_process(COMMAND ${QUORVANE_COMPILER} ${flags} -ffreestanding -M -x c++ ${dir}/probe.cpp
  OUTPUT_VARIABLE deps RESULT_VARIABLE failed ERROR_VARIABLE error)
if(failed)
  message(FATAL_ERROR "The kernel's headers for this machine (linux-libc-dev, or linux-libc-dev-ARCH-cross) "
    "cannot be found by ${CMAKE_CXX_COMPILER}:\n${error}")
endif()
set(QUORVANE_KERNEL_HEADERS ${PROJECT_BINARY_DIR}/kernel-headers)
file(MAKE_DIRECTORY ${QUORVANE_KERNEL_HEADERS})
foreach(part IN ITEMS asm/unistd.h linux/types.h asm-generic/int-ll64.h)
  string(REGEX MATCH "[^ \n\\]*/${part}" path "${deps}")
  if(NOT path)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} finds no ${part} among the kernel's headers")
  endif()
  string(REGEX REPLACE "/[^/]+$" "" from "${path}")
  string(REGEX REPLACE "/.*" "" name "${part}")
  file(CREATE_LINK ${from} ${QUORVANE_KERNEL_HEADERS}/${name} SYMBOLIC)
endforeach()
execute_process(COMMAND ${QUORVANE_COMPILER} -print-file-name=include OUTPUT_VARIABLE compiler_include
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  execute_process(COMMAND ${QUORVANE_COMPILER} -print-resource-dir OUTPUT_VARIABLE resource
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(compiler_include ${resource}/include)
endif()
if(NOT EXISTS ${compiler_include}/stddef.h)
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not say where its own headers are (stddef.h)")
endif()
# Joined, since CMake would fold the two -isystem words into one.
list(APPEND QUORVANE_FREESTANDING -nostdinc -isystem${compiler_include} -isystem${QUORVANE_KERNEL_HEADERS})
# The proof that the directories hold no C library: its stdio.h cannot be found.
file(WRITE ${dir}/libc.cpp "#include <stdio.h>\n")
execute_process(COMMAND ${QUORVANE_COMPILER} ${QUORVANE_FREESTANDING} -fsyntax-only -x c++ ${dir}/libc.cpp
  RESULT_VARIABLE no_libc OUTPUT_QUIET ERROR_QUIET)
if(no_libc EQUAL 0)
  message(FATAL_ERROR "The include directories of the launcher's code still reach a C library's stdio.h")
endif()
# GCC would turn a copy loop into a call of memcpy, in memcpy itself.
check_cxx_compiler_flag(-fno-tree-loop-distribute-patterns QUORVANE_TAKES_NO_LOOP_PATTERNS)
if(QUORVANE_TAKES_NO_LOOP_PATTERNS)
  list(APPEND QUORVANE_FREESTANDING -fno-tree-loop-distribute-patterns)
endif()

# The stack protector's guard is set by the entry from the kernel's random
# bytes. A global guard wherever the compiler takes one; where it reads the
# guard only through the thread pointer (s390x, and ppc64el with Clang), the
# entry points the thread pointer at the file's own block.
set(QUORVANE_HARDENING -fstack-protector-strong)
# Clang 14 takes -fstack-clash-protection for every target and ignores it,
# with a warning, where it has no probes (arm, arm64, mips64el, riscv64):
# passed where it is not ignored, which a warning made an error tells.
block()
  set(CMAKE_REQUIRED_FLAGS -Werror)
  check_cxx_compiler_flag(-fstack-clash-protection QUORVANE_TAKES_STACK_CLASH)
endblock()
if(QUORVANE_TAKES_STACK_CLASH)
  list(APPEND QUORVANE_HARDENING -fstack-clash-protection)
else()
  message(STATUS "The launcher gets no stack-clash probes on ${CMAKE_SYSTEM_PROCESSOR}: "
    "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} has none there")
endif()
check_cxx_compiler_flag(-mstack-protector-guard=global QUORVANE_TAKES_GLOBAL_GUARD)
if(QUORVANE_TAKES_GLOBAL_GUARD)
  list(APPEND QUORVANE_HARDENING -mstack-protector-guard=global)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(s390x|ppc64le|powerpc64le)$" AND NOT QUORVANE_TAKES_GLOBAL_GUARD)
  set(QUORVANE_THREAD_GUARD ON)
else()
  set(QUORVANE_THREAD_GUARD OFF)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
  list(APPEND QUORVANE_HARDENING -fcf-protection=full)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  list(APPEND QUORVANE_HARDENING -mbranch-protection=standard)
else()
  # Said once, so that a packager sees what this build lacks (PACKAGING.md's
  # Architectures table gives each one's).
  message(STATUS "The launcher gets no control-flow protection on ${CMAKE_SYSTEM_PROCESSOR}: "
    "the build passes it on x86 and arm64 only")
endif()

# The packager's or the build type's own -O level wins wherever one is
# given; where none is, -O2 is added.
function(quorvane_optimisation flags out)
  string(REGEX MATCHALL "(^| )-O[^ ]*" levels " ${flags}")
  if(NOT levels)
    set(${out} none PARENT_SCOPE)
  else()
    list(GET levels -1 last)
    string(STRIP "${last}" last)
    set(${out} ${last} PARENT_SCOPE)
  endif()
endfunction()
if(CMAKE_CONFIGURATION_TYPES)
  foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
    string(TOUPPER "${config}" upper)
    quorvane_optimisation("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}" level)
    if(level STREQUAL none)
      list(APPEND QUORVANE_HARDENING "$<$<CONFIG:${config}>:-O2>")
    endif()
  endforeach()
else()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" upper)
  quorvane_optimisation("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}" level)
  if(level STREQUAL none)
    list(APPEND QUORVANE_HARDENING -O2)
  endif()
endif()
