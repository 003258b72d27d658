# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The launcher's targets: quorvane_launcher (the file `launcher`, alias
# quorvane::launcher), with the early start where QUORVANE_EARLY_START says,
# and quorvane_launcher_libc_start, the same without it, for the tests and the
# benchmark. Their flags and link mode are their own, after the packager's and
# whatever a parent project asks of its targets.

# The kernel zeroes the rest of the last page of the file's data where the
# bss begins inside it, at every start: a page fault of its own.
# cmake/data_end.ld pads the data to a page boundary, and leaves nothing to
# zero, where the linker places the padding at the end of the segment (GNU
# ld does; lld accepts the script and leaves the segment unaligned, gold and
# mold take no such script or no static-pie). Whether this link does is seen
# in a probe: a writable segment that holds a bss must end its file part on
# a page boundary. QUORVANE_DATA_PAGE_END says whether the launcher gets it.
set(QUORVANE_DATA_PAGE_END OFF)
set(check_dir ${PROJECT_BINARY_DIR}/CMakeFiles/quorvane-data-end)
file(WRITE ${check_dir}/probe.cpp "int counter = 1;\nint zeroed[1024];\n"
  "int main() { return counter + zeroed[counter] - 1; }\n")
try_compile(data_end_links ${check_dir}/build ${check_dir}/probe.cpp
  COMPILE_DEFINITIONS ${QUORVANE_CODE_MODEL}
  LINK_OPTIONS ${QUORVANE_LINK_MODE} -Wl,-z,relro,-z,now -Wl,-T,${PROJECT_SOURCE_DIR}/cmake/data_end.ld
  COPY_FILE ${check_dir}/probe)
if(data_end_links)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${CMAKE_READELF} -lW ${check_dir}/probe
    OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
  string(REGEX MATCHALL "LOAD +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +RW" writable "${headers}")
  set(ends_aligned ${writable})
  foreach(segment IN LISTS writable)
    string(REGEX MATCHALL "0x[0-9a-f]+" fields "${segment}")
    list(GET fields 0 offset)
    list(GET fields 3 file_size)
    list(GET fields 4 memory_size)
    math(EXPR end "(${offset} + ${file_size}) % 4096")
    if(memory_size GREATER file_size AND NOT end EQUAL 0)
      set(ends_aligned "")
    endif()
  endforeach()
  if(NOT failed AND ends_aligned)
    set(QUORVANE_DATA_PAGE_END ON)
  endif()
endif()
if(NOT QUORVANE_DATA_PAGE_END)
  message(STATUS "This linker does not end the file's data on a page boundary (cmake/data_end.ld): "
    "the launcher makes one page fault more at each start")
endif()

# For the tests of the C library's start only: the launcher built with these
# sanitizers (such as address,undefined) as a dynamic file, which the
# sanitizers' full run-times need. The early start runs before any run-time
# is set up, so it is left out. A packager's static UBSan build with the
# minimal run-time goes through CMAKE_CXX_FLAGS instead, as any packager's flags.
set(QUORVANE_SANITIZE "" CACHE STRING
  "Sanitizers to build the launcher with, as a dynamic file without the early start (tests only), such as address,undefined")
if(QUORVANE_SANITIZE AND QUORVANE_EARLY_START)
  message(FATAL_ERROR "QUORVANE_SANITIZE builds the launcher without the early start, which runs before "
    "any sanitizer's run-time: configure with -DQUORVANE_EARLY_START=OFF")
endif()

# The launcher `name` (the file quorvane_launcher makes is `launcher`), with
# the early start or without it.
function(quorvane_launcher name early_start)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/src/launcher.cpp)
  target_compile_options(${name} PRIVATE
    ${QUORVANE_WARNINGS} -Wpedantic -fno-exceptions -fno-rtti ${QUORVANE_HARDENING}
    -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -fstack-protector-strong)
  # The link mode is the launcher's own, whatever the parent project asks of
  # its targets: with POSITION_INDEPENDENT_CODE set (ON, inherited from
  # CMAKE_POSITION_INDEPENDENT_CODE, or OFF) CMake appends -pie or -no-pie
  # after -static-pie, and the file silently becomes a dynamic one. So the
  # property is removed, and the code model asked for here, after the
  # packager's flags (a -fno-pie among them loses where static-pie is made).
  set_property(TARGET ${name} PROPERTY POSITION_INDEPENDENT_CODE)
  if(QUORVANE_SANITIZE)
    # A dynamic file: the sanitizers' run-times need the dynamic loader.
    target_compile_options(${name} PRIVATE -fPIE -fsanitize=${QUORVANE_SANITIZE} -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
    target_link_options(${name} PRIVATE -pie -fsanitize=${QUORVANE_SANITIZE})
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/sanitizer_options.cpp)
  elseif(QUORVANE_STATIC_PIE)
    target_compile_options(${name} PRIVATE -fPIE)
    target_link_options(${name} PRIVATE ${QUORVANE_LINK_MODE})
  else()
    target_compile_options(${name} PRIVATE -fno-pie)
    target_link_options(${name} PRIVATE ${QUORVANE_LINK_MODE})
  endif()
  target_link_options(${name} PRIVATE -Wl,-z,relro,-z,now,-z,noexecstack)
  if(QUORVANE_DATA_PAGE_END AND NOT QUORVANE_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,-T,${PROJECT_SOURCE_DIR}/cmake/data_end.ld)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/data_end.ld)
  endif()
  if(early_start)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:quorvane_early_start>)
    target_link_options(${name} PRIVATE -Wl,-e,quorvane_entry)
  endif()
endfunction()
quorvane_launcher(quorvane_launcher ${QUORVANE_EARLY_START})
set_target_properties(quorvane_launcher PROPERTIES OUTPUT_NAME launcher)
if(QUORVANE_PACKAGE_NOTE_OPTIONS)
  target_link_options(quorvane_launcher PRIVATE ${QUORVANE_PACKAGE_NOTE_OPTIONS})
  set_property(TARGET quorvane_launcher APPEND PROPERTY ADDITIONAL_CLEAN_FILES ${QUORVANE_PACKAGE_NOTE_MAP})
endif()
add_executable(quorvane::launcher ALIAS quorvane_launcher)
# The same without the early start, for the tests to compare the two roads
# and the benchmark to measure them; not installed.
if(QUORVANE_EARLY_START AND (QUORVANE_BUILD_TESTS OR QUORVANE_BUILD_BENCHMARKS))
  quorvane_launcher(quorvane_launcher_libc_start OFF)
  set_target_properties(quorvane_launcher_libc_start PROPERTIES
    OUTPUT_NAME launcher_libc_start RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endif()
