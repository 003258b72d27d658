# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# ppc64el (little-endian 64-bit POWER) Linux, with Debian's g++-powerpc64le-linux-gnu and
# libc6-dev-ppc64el-cross; the tests run under qemu-ppc64le (qemu-user).
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(QUORVANE_CROSS_TRIPLE powerpc64le-linux-gnu)
set(QUORVANE_EMULATOR qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
