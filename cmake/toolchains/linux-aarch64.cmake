# SPDX-License-Identifier: Apache-2.0
# 64-bit ARM Linux (glibc), cross-built with the host's clang and lld over
# Debian's arm64 cross sysroot; the tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MIVO_CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
