# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Flags that put calls to a run-time into the code (profiling, coverage,
# sanitizers, instrumented functions): the file links nothing, so nothing
# would answer them.
# Included before project(), so that such a flag is named before the
# compiler's own checks fail on it (a cross compiler has no sanitizer
# run-time), with the CXXFLAGS and LDFLAGS that project() would take; and
# again after it, with what the toolchain file added.
set(flag_lists CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS)
if(NOT DEFINED CMAKE_CXX_FLAGS AND DEFINED ENV{CXXFLAGS})
  set(CMAKE_CXX_FLAGS_FROM_ENV "$ENV{CXXFLAGS}")
  list(APPEND flag_lists CMAKE_CXX_FLAGS_FROM_ENV)
endif()
if(NOT DEFINED CMAKE_EXE_LINKER_FLAGS AND DEFINED ENV{LDFLAGS})
  set(CMAKE_EXE_LINKER_FLAGS_FROM_ENV "$ENV{LDFLAGS}")
  list(APPEND flag_lists CMAKE_EXE_LINKER_FLAGS_FROM_ENV)
endif()
foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES CMAKE_BUILD_TYPE)
  string(TOUPPER "${config}" upper)
  list(APPEND flag_lists CMAKE_CXX_FLAGS_${upper} CMAKE_EXE_LINKER_FLAGS_${upper})
endforeach()
foreach(flags IN LISTS flag_lists)
  separate_arguments(words UNIX_COMMAND "${${flags}}")
  foreach(word IN LISTS words)
    if(word MATCHES "^(-pg?|--coverage|-fprofile-arcs|-ftest-coverage|-fprofile-generate.*|-fprofile-instr-generate.*|-fcoverage-mapping|-fsanitize=.*|-fsanitize-coverage=.*|-finstrument-functions.*|-fxray-instrument|-mfentry|-mrecord-mcount)$")
      string(REGEX REPLACE "^CMAKE_CXX_FLAGS_FROM_ENV$" "CXXFLAGS" named "${flags}")
      string(REGEX REPLACE "^CMAKE_EXE_LINKER_FLAGS_FROM_ENV$" "LDFLAGS" named "${named}")
      message(FATAL_ERROR "${named} has ${word}, which puts calls to a run-time into the launcher, "
        "and the launcher links nothing that could answer them: build it without ${word}")
    endif()
  endforeach()
endforeach()
