# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# mips64el (little-endian 64-bit MIPS, n64 ABI) Linux, with Debian's g++-mips64el-linux-gnuabi64 and
# libc6-dev-mips64el-cross; the tests run under qemu-mips64el (qemu-user).
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(QUORVANE_CROSS_TRIPLE mips64el-linux-gnuabi64)
set(QUORVANE_EMULATOR qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
