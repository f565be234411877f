# SPDX-License-Identifier: Apache-2.0
# 32-bit ARM Linux (glibc, hard float), cross-built with the host's clang and
# lld over Debian's armhf cross sysroot; the tests run under qemu-user. Like
# armeabi-v7a: 32-bit long and time_t, unsigned plain char.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(MIVO_CROSS_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
