# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# arm64 (aarch64) Linux, with Debian's g++-aarch64-linux-gnu and
# libc6-dev-arm64-cross; the tests run under qemu-aarch64 (qemu-user).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUORVANE_CROSS_TRIPLE aarch64-linux-gnu)
set(QUORVANE_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
