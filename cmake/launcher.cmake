# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The launcher's targets: quorvane_launcher (the file `launcher`, alias
# quorvane::launcher), with the early start where QUORVANE_FAST_START says,
# and quorvane_launcher_plain, the same without it, for the tests and the
# benchmark. Their flags and link mode are their own, after the packager's and
# whatever a parent project asks of its targets.

# For the tests of the C library's road only: the launcher built with these
# sanitizers (such as address,undefined) as a dynamic file, which the
# sanitizers' full run-times need. The early start runs before any run-time
# is set up, so it is left out. A packager's static UBSan build with the
# minimal run-time goes through CMAKE_CXX_FLAGS instead, as any packager's flags.
set(QUORVANE_SANITIZE "" CACHE STRING
  "Sanitizers to build the launcher with, as a dynamic file without the early start (tests only), such as address,undefined")
if(QUORVANE_SANITIZE AND QUORVANE_FAST_START)
  message(FATAL_ERROR "QUORVANE_SANITIZE builds the launcher without the early start, which runs before "
    "any sanitizer's run-time: configure with -DQUORVANE_FAST_START=OFF")
endif()

# The launcher `name` (the file quorvane_launcher makes is `launcher`), with
# the early start or without it.
function(quorvane_launcher name fast)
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
  if(fast)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:quorvane_fast_start>)
    target_link_options(${name} PRIVATE -Wl,-e,quorvane_entry)
  endif()
endfunction()
quorvane_launcher(quorvane_launcher ${QUORVANE_FAST_START})
set_target_properties(quorvane_launcher PROPERTIES OUTPUT_NAME launcher)
add_executable(quorvane::launcher ALIAS quorvane_launcher)
# The same without the early start, for the tests to compare the two roads
# and the benchmark to measure them; not installed.
if(QUORVANE_FAST_START AND (QUORVANE_BUILD_TESTS OR QUORVANE_BUILD_BENCHMARKS))
  quorvane_launcher(quorvane_launcher_plain OFF)
  set_target_properties(quorvane_launcher_plain PROPERTIES
    OUTPUT_NAME launcher_plain RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endif()
