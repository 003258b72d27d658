# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# How the launcher is linked, and which flags no launcher could be built
# with. Decides QUORVANE_STATIC_PIE, QUORVANE_LINK_MODE (-static-pie, or
# -static -no-pie where the file cannot relocate itself) and
# QUORVANE_CODE_MODEL (the matching -fPIE or -fno-pie), refuses the options
# that no longer mean anything, and stops the configure step, naming the
# flag, where the flags given would put calls into the file that nothing in
# it can answer. Decided once, here, so that every target and test agrees on
# what the file is.

# The options of the two roads, gone with them.
foreach(old IN ITEMS QUORVANE_EARLY_START QUORVANE_REQUIRE_EARLY_START QUORVANE_FAST_START
    QUORVANE_REQUIRE_FAST_START QUORVANE_SANITIZE)
  if(DEFINED ${old} OR DEFINED CACHE{${old}})
    if(old STREQUAL QUORVANE_SANITIZE)
      set(instead "the sanitizers run the launcher's code as an ordinary program: the asan-ubsan preset, or .ci/sanitize.sh")
    else()
      set(instead "the launcher has one road, with no C library, on every architecture")
    endif()
    message(FATAL_ERROR "${old} is gone since 1.1.0: ${instead}. Remove it (cmake -U${old}).")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/refused_flags.cmake)  # again, with the toolchain's flags too

# Position-independent, with the load address randomised, wherever the file
# can relocate itself (src/start.cpp): mips64el's position-independent code
# needs its dynamic loader's handling of the GOT, so it is linked at a fixed
# address there.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^mips")
  set(QUORVANE_STATIC_PIE OFF)
else()
  set(QUORVANE_STATIC_PIE ON)
endif()
if(QUORVANE_STATIC_PIE)
  # GCC 12's drivers for arm and riscv64 take -static-pie but link a PIE
  # that asks for the C library's dynamic loader: the linker is told itself.
  set(QUORVANE_LINK_MODE -static-pie -Wl,--no-dynamic-linker)
  set(QUORVANE_CODE_MODEL -fPIE)
else()
  set(QUORVANE_LINK_MODE -static -no-pie)
  set(QUORVANE_CODE_MODEL -fno-pie)
  # Clang warns that it ignores -fno-pie for mips64el, whose n64 code is
  # position-independent whatever is asked (GCC's too); the flag still stops
  # it calling the code PIE, which src/start.cpp goes by, so the warning,
  # an error under QUORVANE_WERROR, is left out.
  include(CheckCXXCompilerFlag)
  block()
    set(CMAKE_REQUIRED_FLAGS -Werror)
    check_cxx_compiler_flag(-fno-pie QUORVANE_TAKES_NO_PIE)
  endblock()
  if(NOT QUORVANE_TAKES_NO_PIE)
    list(APPEND QUORVANE_CODE_MODEL -Wno-option-ignored)
  endif()
endif()
# Where it can be had it is required: a link that cannot make it fails here,
# saying why, instead of giving a file of another kind.
set(check_dir ${PROJECT_BINARY_DIR}/CMakeFiles/quorvane-link-mode)
file(WRITE ${check_dir}/probe.cpp "extern \"C\" void _start() { for (;;) { } }\n")
try_compile(links ${check_dir}/build ${check_dir}/probe.cpp
  COMPILE_DEFINITIONS ${QUORVANE_CODE_MODEL} -ffreestanding
  LINK_OPTIONS -nostdlib ${QUORVANE_LINK_MODE}
  OUTPUT_VARIABLE link_output
  COPY_FILE ${check_dir}/probe)
list(JOIN QUORVANE_LINK_MODE " " link_mode)
if(NOT links)
  message(FATAL_ERROR "A program that links nothing cannot be linked ${link_mode} here, so the launcher "
    "cannot be built as it must be. The link said:\n${link_output}")
endif()
# A link that succeeds may still have made another kind of file: one that
# asks for a loader, or of the other type.
if(QUORVANE_STATIC_PIE)
  set(want_type DYN)
else()
  set(want_type EXEC)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${CMAKE_READELF} -hlW ${check_dir}/probe
  OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed OR NOT headers MATCHES "Type: +${want_type} " OR headers MATCHES "INTERP")
  message(FATAL_ERROR "Linked ${link_mode}, a program that links nothing is not a ${want_type} file "
    "without a loader here, so the launcher cannot be built as it must be. readelf said:\n${headers}")
endif()
message(STATUS "The launcher is linked ${link_mode}, with no library")
