# The black-box suite, built for the machine that runs the tests. Set before
# including: QUORVANE_SUITE_LAUNCHER, _FIXTURE and _SAMPLE (the files it
# starts, as paths or generator expressions), QUORVANE_SUITE_MACHINE (their
# ELF machine) and QUORVANE_SUITE_EMULATED (whether they run under an
# emulator). Defines the targets launcher_tests and, for emulation, emulated.
set(suite_dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(launcher_tests
  ${suite_dir}/launcher_test.cpp ${suite_dir}/elf_test.cpp ${suite_dir}/sample_test.cpp ${suite_dir}/harness.cpp)
target_compile_options(launcher_tests PRIVATE ${QUORVANE_WARNINGS})
target_link_libraries(launcher_tests PRIVATE GTest::gtest_main)
target_compile_definitions(launcher_tests PRIVATE
  LAUNCHER_PATH="${QUORVANE_SUITE_LAUNCHER}"
  FIXTURE_PATH="${QUORVANE_SUITE_FIXTURE}"
  SAMPLE_APP_PATH="${QUORVANE_SUITE_SAMPLE}"
  EXPECTED_MACHINE=${QUORVANE_SUITE_MACHINE}
  EMULATED=$<BOOL:${QUORVANE_SUITE_EMULATED}>)

add_executable(emulated ${suite_dir}/emulated.cpp ${suite_dir}/harness.cpp)
target_compile_options(emulated PRIVATE ${QUORVANE_WARNINGS})
target_compile_definitions(emulated PRIVATE EMULATED=$<BOOL:${QUORVANE_SUITE_EMULATED}>)
