# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# s390x (big-endian 64-bit IBM Z) Linux, with Debian's g++-s390x-linux-gnu and
# libc6-dev-s390x-cross; the tests run under qemu-s390x (qemu-user).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(QUORVANE_CROSS_TRIPLE s390x-linux-gnu)
set(QUORVANE_EMULATOR qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
