# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The error texts the launcher prints, made at build time: the names of the
# errors are those the target's kernel headers (<asm/errno.h>) define; a
# small program built and run for the build machine prints each name's text
# as the build machine's C library gives it, untranslated; the header it
# makes (generated/error_texts.h) numbers them with the target's own
# headers, since the numbers differ between machines (mips64el numbers most
# of them otherwise). Defines QUORVANE_ERROR_TEXTS_DIR, where the header is.

# The names, from the target's headers as the target's compiler sees them.
set(dir ${PROJECT_BINARY_DIR}/CMakeFiles/quorvane-error-texts)
file(WRITE ${dir}/names.cpp "#include <asm/errno.h>\n")
separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
execute_process(COMMAND ${QUORVANE_COMPILER} ${flags} -dM -E -x c++ ${dir}/names.cpp
  OUTPUT_VARIABLE macros RESULT_VARIABLE failed ERROR_VARIABLE error)
if(failed)
  message(FATAL_ERROR "The kernel's headers for this machine (<asm/errno.h>, from linux-libc-dev) "
    "cannot be read with ${CMAKE_CXX_COMPILER}:\n${error}")
endif()
string(REGEX MATCHALL "#define E[A-Z0-9]+ " names "${macros}")
list(TRANSFORM names REPLACE "#define (E[A-Z0-9]+) " "\\1")
list(SORT names)
if(NOT names MATCHES "(^|;)ENOENT(;|$)")
  message(FATAL_ERROR "The kernel's <asm/errno.h> for this machine defines no ENOENT")
endif()

# The build machine's compiler: the target's where it is the same machine.
if(CMAKE_CROSSCOMPILING)
  find_program(QUORVANE_BUILD_CXX NAMES c++ g++ clang++ DOC "The build machine's C++ compiler, for the error texts")
  if(NOT QUORVANE_BUILD_CXX)
    message(FATAL_ERROR "A C++ compiler for the build machine is needed to make the error texts "
      "(c++, g++ or clang++; set QUORVANE_BUILD_CXX)")
  endif()
  set(build_cxx ${QUORVANE_BUILD_CXX})
else()
  set(build_cxx ${CMAKE_CXX_COMPILER})
endif()

set(QUORVANE_ERROR_TEXTS_DIR ${PROJECT_BINARY_DIR}/generated)
add_custom_command(OUTPUT ${QUORVANE_ERROR_TEXTS_DIR}/error_texts.h
  COMMAND ${CMAKE_COMMAND} "-DCXX=${build_cxx}" "-DNAMES=${names}" -DDIR=${dir}
    -DOUT=${QUORVANE_ERROR_TEXTS_DIR}/error_texts.h -P ${PROJECT_SOURCE_DIR}/cmake/error_texts_make.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/error_texts_make.cmake
  COMMENT "Taking the error texts from the build machine's C library"
  VERBATIM)
add_custom_target(quorvane_error_texts DEPENDS ${QUORVANE_ERROR_TEXTS_DIR}/error_texts.h)
