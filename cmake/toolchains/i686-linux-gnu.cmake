# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# i386 (32-bit x86) Linux, with Debian's g++-i686-linux-gnu and
# libc6-dev-i386-cross; the tests run under qemu-i386 (qemu-user).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUORVANE_CROSS_TRIPLE i686-linux-gnu)
set(QUORVANE_EMULATOR qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
