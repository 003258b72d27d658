# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# What the launcher's own code is hardened with, and whether its calls are
# fortified. Decides QUORVANE_HARDENING (stack-clash probes, and control-flow
# protection where the architecture has it, with -O2 where no -O level is
# given), QUORVANE_FORTIFIED (1 or 0, or a generator expression with several
# configurations: fortification needs optimisation) and QUORVANE_UNFORTIFIED
# (why this compiler and C library fortify nothing, or empty), which the
# tests are told; and defines quorvane_optimisation(), which the tests use
# too. The launcher is trusted with every start, so this holds in every
# build type.

# The launcher is trusted with every start of the application, so it is
# hardened whatever the build type (main()'s code is also fortified and
# stack-protected; see quorvane_launcher). Control-flow protection has a flag
# of its own on each architecture.
# GCC probes the stack on every release architecture with
# -fstack-clash-protection; on riscv64 GCC 12 probes only allocations of a
# size known at run time, not a function's fixed frame. Of the rest, only
# x86 and arm64 have control-flow protection.
set(QUORVANE_HARDENING -fstack-clash-protection)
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
# Fortification does nothing without optimisation. The packager's or the
# build type's own -O level wins wherever one is given; where none is, -O2 is
# added. The last -O of the flags CMake will use decides whether the
# launcher's calls are fortified, and the ELF test is told so
# (QUORVANE_FORTIFIED: 1 or 0, a generator expression with several
# configurations).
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
  set(fortified "")
  foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
    string(TOUPPER "${config}" upper)
    quorvane_optimisation("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}" level)
    if(level STREQUAL none)
      list(APPEND QUORVANE_HARDENING "$<$<CONFIG:${config}>:-O2>")
    endif()
    if(NOT level STREQUAL -O0)
      list(APPEND fortified ${config})
    endif()
  endforeach()
  list(JOIN fortified , fortified)
  set(QUORVANE_FORTIFIED "$<IF:$<CONFIG:${fortified}>,1,0>")
else()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" upper)
  quorvane_optimisation("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}" level)
  if(level STREQUAL none)
    list(APPEND QUORVANE_HARDENING -O2)
  endif()
  if(level STREQUAL -O0)
    set(QUORVANE_FORTIFIED 0)
  else()
    set(QUORVANE_FORTIFIED 1)
  endif()
endif()

# Fortification also needs a compiler that the C library's fortified
# functions are written for: its variadic ones (snprintf) need a GCC builtin,
# which reaches Clang only from glibc 2.40 on. Whether this compiler and C
# library fortify a call is seen in one compiled here; where they do not,
# the build says so, and the tests skip their fortification checks with
# this reason.
set(fortify_dir ${PROJECT_BINARY_DIR}/CMakeFiles/quorvane-fortify)
file(WRITE ${fortify_dir}/probe.cpp "#include <stdio.h>\n"
  "int format(char* out, const char* dir) { return snprintf(out, 4096, \"%s/x\", dir); }\n"
  "glibc __GLIBC__ __GLIBC_MINOR__\n")
separate_arguments(probe_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
execute_process(COMMAND ${QUORVANE_COMPILER} ${probe_flags} -E -P -x c++ ${fortify_dir}/probe.cpp
  OUTPUT_VARIABLE preprocessed ERROR_QUIET)
set(libc "this C library")
if(preprocessed MATCHES "\nglibc ([0-9]+) ([0-9]+)")
  set(libc "glibc ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
endif()
file(WRITE ${fortify_dir}/probe.cpp "#include <stdio.h>\n"
  "int format(char* out, const char* dir) { return snprintf(out, 4096, \"%s/x\", dir); }\n")
execute_process(COMMAND ${QUORVANE_COMPILER} ${probe_flags} -O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3
    -c ${fortify_dir}/probe.cpp -o ${fortify_dir}/probe.o
  RESULT_VARIABLE failed ERROR_VARIABLE error)
if(failed)
  message(FATAL_ERROR "Cannot compile a call to snprintf with ${CMAKE_CXX_COMPILER}:\n${error}")
endif()
execute_process(COMMAND ${CMAKE_NM} -u ${fortify_dir}/probe.o OUTPUT_VARIABLE undefined)
set(QUORVANE_UNFORTIFIED "")
if(NOT undefined MATCHES "_chk\n")
  set(QUORVANE_UNFORTIFIED "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} with ${libc} fortifies no call (glibc fortifies snprintf for Clang from 2.40 on)")
  message(STATUS "${QUORVANE_UNFORTIFIED}: the launcher is built without fortified calls")
  set(QUORVANE_FORTIFIED 0)
endif()
