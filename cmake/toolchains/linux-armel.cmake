# SPDX-License-Identifier: Apache-2.0
# 32-bit ARM Linux (glibc, soft-float calling convention), cross-built with
# the host's clang and lld over Debian's armel cross sysroot; the tests run
# under qemu-user. armeabi-v7a's stand-in: its NDK libraries pass floating
# point in core registers, as armel does, so a glibc process that opens
# one must be armel. ARMv7, as armeabi-v7a is (armel itself asks for less).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(MIVO_CROSS_TRIPLE arm-linux-gnueabi)
set(MIVO_CROSS_ARCH_FLAGS -march=armv7-a)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
