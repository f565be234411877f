# SPDX-License-Identifier: Apache-2.0
# 32-bit ARM Linux (glibc, hard float), cross-built with the host's clang and
# lld over Debian's armhf cross sysroot; the tests run under qemu-user. Like
# armeabi-v7a: 32-bit long and time_t, unsigned plain char.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(MIVO_CROSS_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
# 64-bit file offsets, as bionic's directory entries always have. Under
# qemu-user the host kernel hands out 64-bit directory cookies (qemu is a
# 64-bit process to it), which a 32-bit readdir() refuses with EOVERFLOW.
# time_t stays 32-bit, as on armeabi-v7a.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
