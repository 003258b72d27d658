# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# quorvane_planted_overflow (the file `planted_overflow`): a program built as
# the launcher is (quorvane_freestanding()), whose code overflows a buffer
# on its stack onto the stack protector's copy of the guard. Started, it must
# die of SIGABRT (status 134 in a shell, under an emulator too); a status of
# 0 means the guard the compiler reads was never set. Included after
# cmake/launcher.cmake.
quorvane_freestanding(quorvane_planted_overflow ${CMAKE_CURRENT_LIST_DIR}/../tests/planted_overflow.cpp)
target_include_directories(quorvane_planted_overflow PRIVATE ${PROJECT_SOURCE_DIR}/src)
set_target_properties(quorvane_planted_overflow PROPERTIES OUTPUT_NAME planted_overflow)
