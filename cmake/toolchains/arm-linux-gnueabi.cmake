# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# armel (32-bit arm, soft-float EABI) Linux, with Debian's g++-arm-linux-gnueabi and
# libc6-dev-armel-cross; the tests run under qemu-arm (qemu-user).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QUORVANE_CROSS_TRIPLE arm-linux-gnueabi)
set(QUORVANE_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
