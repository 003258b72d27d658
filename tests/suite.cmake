# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# The black-box suite, built for the machine that runs the tests. Before
# including, set QUORVANE_SUITE_FIXTURE, _SAMPLE and _BARE (the files it starts, as
# paths or generator expressions), QUORVANE_SUITE_MACHINE (their ELF
# machine), QUORVANE_SUITE_STATIC_PIE (whether the launcher is static-pie),
# and QUORVANE_SUITE_EMULATED (whether they run under an emulator).
# Defines the function quorvane_suite, and QUORVANE_SUITE_TESTS, the only
# list of the suite's test files, for those who register its tests by
# reading them.
set(suite_dir ${CMAKE_CURRENT_LIST_DIR})
set(QUORVANE_SUITE_TESTS)
foreach(test IN ITEMS arguments location handover self_check identity failures failure_line limits sample)
  list(APPEND QUORVANE_SUITE_TESTS ${suite_dir}/${test}_test.cpp)
endforeach()

# The suite `name` against the launcher at `launcher`.
function(quorvane_suite name launcher)
  add_executable(${name} ${QUORVANE_SUITE_TESTS} ${suite_dir}/harness.cpp ${suite_dir}/fixtures.cpp)
  target_compile_options(${name} PRIVATE ${QUORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    LAUNCHER_PATH="${launcher}"
    FIXTURE_PATH="${QUORVANE_SUITE_FIXTURE}"
    SAMPLE_APP_PATH="${QUORVANE_SUITE_SAMPLE}"
    BARE_APP_PATH="${QUORVANE_SUITE_BARE}"
    EXPECTED_MACHINE=${QUORVANE_SUITE_MACHINE}
    STATIC_PIE=$<BOOL:${QUORVANE_SUITE_STATIC_PIE}>
    EMULATED=$<BOOL:${QUORVANE_SUITE_EMULATED}>
    SCRATCH_DIR="${CMAKE_CURRENT_BINARY_DIR}/scratch")
endfunction()
