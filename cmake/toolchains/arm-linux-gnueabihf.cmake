# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# armhf (32-bit arm, hard-float EABI) Linux, with Debian's g++-arm-linux-gnueabihf and
# libc6-dev-armhf-cross; the tests run under qemu-arm (qemu-user).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QUORVANE_CROSS_TRIPLE arm-linux-gnueabihf)
set(QUORVANE_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
