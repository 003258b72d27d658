# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# How the launcher is linked, and which flags no launcher could be built
# with. Decides QUORVANE_STATIC_PIE, QUORVANE_LINK_MODE (-static-pie, or
# -static -no-pie where the C library cannot start a position-independent
# static file) and QUORVANE_CODE_MODEL (the matching -fPIE or -fno-pie), and
# stops the configure step, saying why, where the flags given would make a
# launcher that cannot start the application: a static file that does not
# link or does not run, or -pg. Decided once, here, so that every target and
# test agrees on what the file is.

# Static-pie keeps address randomisation without a dynamic loader; it needs the C library's start file
# for it (rcrt1.o), which glibc ships for x86-64, arm64 and i386 among
# others. Where that file is missing the launcher is plain -static, at a fixed
# address.
execute_process(COMMAND ${QUORVANE_COMPILER} -print-file-name=rcrt1.o
  OUTPUT_VARIABLE rcrt1 OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE probe_status)
if(probe_status EQUAL 0 AND IS_ABSOLUTE "${rcrt1}" AND EXISTS "${rcrt1}")
  set(QUORVANE_STATIC_PIE ON)
else()
  set(QUORVANE_STATIC_PIE OFF)
endif()
if(QUORVANE_STATIC_PIE)
  # Where it can be had it is required: a link that cannot make it fails
  # here, saying why, instead of giving a file of another kind.
  set(check_dir ${PROJECT_BINARY_DIR}/CMakeFiles/quorvane-static-pie)
  file(WRITE ${check_dir}/probe.cpp "int main() { return 0; }\n")
  try_compile(static_pie_links ${check_dir}/build ${check_dir}/probe.cpp
    COMPILE_DEFINITIONS -fPIE
    LINK_OPTIONS -static-pie
    OUTPUT_VARIABLE static_pie_output)
  if(NOT static_pie_links)
    message(FATAL_ERROR "The C library has its static-pie start file (${rcrt1}), but a program "
      "linked with -static-pie fails to link, so the launcher cannot be built as it must be "
      "(is the static C library, libc6-dev's libc.a, installed?). The link said:\n${static_pie_output}")
  endif()
  set(QUORVANE_LINK_MODE -static-pie)
else()
  set(QUORVANE_LINK_MODE -static -no-pie)
endif()
list(JOIN QUORVANE_LINK_MODE " " link_mode)
message(STATUS "The launcher is linked ${link_mode}")

# Flags that leave a launcher unable to start the application stop the build
# here, saying why, rather than give a file that fails on every start. -pg
# starts a profiling timer that survives execve, and the application, not
# profiled itself, dies of its SIGPROF. A file linked so must also run: Clang's
# sanitizer run-times, all but the minimal one, need the dynamic loader and
# crash in a static file.
set(flag_lists CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS)
foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES CMAKE_BUILD_TYPE)
  string(TOUPPER "${config}" upper)
  list(APPEND flag_lists CMAKE_CXX_FLAGS_${upper} CMAKE_EXE_LINKER_FLAGS_${upper})
endforeach()
foreach(flags IN LISTS flag_lists)
  if(" ${${flags}} " MATCHES " -pg? ")
    message(FATAL_ERROR "${flags} has -pg (or -p): the profiling timer it starts survives execve, and "
      "kills the application the launcher starts with SIGPROF. Build the launcher without it.")
  endif()
endforeach()
# The code model of a file linked so, for the probes that link one.
if(QUORVANE_STATIC_PIE)
  set(QUORVANE_CODE_MODEL -fPIE)
else()
  set(QUORVANE_CODE_MODEL -fno-pie)
endif()
if(NOT CMAKE_CROSSCOMPILING)
  set(check_dir ${PROJECT_BINARY_DIR}/CMakeFiles/quorvane-static-runs)
  file(WRITE ${check_dir}/probe.cpp "#include <cstdio>\nint main() { return std::puts(\"runs\") < 0; }\n")
  try_run(static_runs static_links ${check_dir}/build ${check_dir}/probe.cpp
    COMPILE_DEFINITIONS ${QUORVANE_CODE_MODEL}
    LINK_OPTIONS ${QUORVANE_LINK_MODE}
    COMPILE_OUTPUT_VARIABLE static_output RUN_OUTPUT_VARIABLE static_run_output)
  if(NOT static_links)
    message(FATAL_ERROR "A program linked ${link_mode} with these flags fails to link, so the launcher "
      "cannot be built. The link said:\n${static_output}")
  elseif(NOT static_runs EQUAL 0)
    message(FATAL_ERROR "A program linked ${link_mode} with these flags does not run (${static_runs}), so "
      "neither would the launcher. Clang's sanitizer run-times need the dynamic loader; "
      "-fsanitize-minimal-runtime gives one that works in a static file. It said:\n${static_run_output}")
  endif()
endif()
