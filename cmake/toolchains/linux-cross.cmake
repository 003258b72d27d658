# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Shared by the cross toolchain files: Debian's cross compiler for the triple
# QUORVANE_CROSS_TRIPLE, its static C library, and Debian's user-mode
# emulator to run the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${QUORVANE_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVANE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# With QUORVANE_CROSS_MULTIARCH (the release files), the C library is
# Debian's own for the architecture, libc6-dev:ARCH through multiarch, not
# the -cross package, which lags it: the cross compiler searches its own
# /usr/TRIPLE directories first, for headers and for libraries alike, so
# the multiarch ones are put before them (-B for the start files, -L for
# libc.a, -isystem for the headers, after the compiler's own C++ and
# built-in headers, whose #include_next must still find the C library's).
if(NOT QUORVANE_CROSS_MULTIARCH_TRIPLE)
  set(QUORVANE_CROSS_MULTIARCH_TRIPLE ${QUORVANE_CROSS_TRIPLE})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVANE_CROSS_MULTIARCH)
if(QUORVANE_CROSS_MULTIARCH)
  set(multiarch ${QUORVANE_CROSS_MULTIARCH_TRIPLE})
  foreach(dir IN ITEMS /usr/lib/${multiarch} /usr/include/${multiarch})
    if(NOT IS_DIRECTORY ${dir})
      message(FATAL_ERROR "QUORVANE_CROSS_MULTIARCH: there is no ${dir}: is Debian's multiarch "
        "libc6-dev for this architecture installed (dpkg --add-architecture, libc6-dev:ARCH)?")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -Wp,-v /dev/null -o /dev/null
    ERROR_VARIABLE search RESULT_VARIABLE status)
  string(REGEX MATCH "#include <...> search starts here:\n(.*)\nEnd of search list" search "${search}")
  if(NOT status EQUAL 0 OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "QUORVANE_CROSS_MULTIARCH: ${CMAKE_CXX_COMPILER} does not say where it finds headers")
  endif()
  string(REPLACE "\n" ";" search "${CMAKE_MATCH_1}")
  set(includes "")
  foreach(dir IN LISTS search)
    string(STRIP "${dir}" dir)
    cmake_path(NORMAL_PATH dir)
    string(REGEX REPLACE "(.)/$" "\\1" dir "${dir}") # no trailing slash
    if(dir STREQUAL "/usr/${QUORVANE_CROSS_TRIPLE}/include")
      string(APPEND includes " -isystem /usr/include/${multiarch} -isystem /usr/include")
    elseif(NOT dir MATCHES "^/usr/include(/${multiarch})?$")
      string(APPEND includes " -isystem ${dir}")
    endif()
  endforeach()
  set(CMAKE_CXX_FLAGS_INIT "${includes}")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-B/usr/lib/${multiarch}/ -L/usr/lib/${multiarch}")
endif()
