# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# riscv64 (64-bit RISC-V) Linux, with Debian's g++-riscv64-linux-gnu and
# libc6-dev-riscv64-cross; the tests run under qemu-riscv64 (qemu-user).
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(QUORVANE_CROSS_TRIPLE riscv64-linux-gnu)
set(QUORVANE_EMULATOR qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
