# SPDX-License-Identifier: Apache-2.0
# What the ARM toolchain files share; they set MIVO_CROSS_TRIPLE first, and
# MIVO_CROSS_ARCH_FLAGS where the triple's default architecture is not the
# one wanted.
# Debian's cross packages put the target's C and C++ libraries under
# /usr/<triple> and /usr/lib/gcc-cross/<triple>, where clang finds them by
# the triple alone. No cross g++ is needed (installing one removes the
# host's multilib g++).
set(MIVO_CROSS_SYSROOT /usr/${MIVO_CROSS_TRIPLE})
set(CMAKE_C_COMPILER_TARGET ${MIVO_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${MIVO_CROSS_TRIPLE})
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld")
endforeach()
set(CMAKE_C_FLAGS_INIT "${MIVO_CROSS_ARCH_FLAGS}")
# 32-bit ARM: 64-bit file offsets, as bionic's directory entries always
# have. Under qemu-user the host kernel hands out 64-bit directory cookies
# (qemu is a 64-bit process to it), which a 32-bit readdir() refuses with
# EOVERFLOW. time_t stays 32-bit, as on armeabi-v7a.
if(MIVO_CROSS_TRIPLE MATCHES "^arm-")
  string(APPEND CMAKE_C_FLAGS_INIT " -D_FILE_OFFSET_BITS=64")
endif()
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
set(CMAKE_LIBRARY_ARCHITECTURE ${MIVO_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${MIVO_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs every test binary under qemu-user, with the sysroot's loader
# and libraries. Child processes started through MIVO_TEST_EMULATOR get the
# same (qemu-user cannot follow an exec of a foreign binary by itself).
string(REGEX REPLACE "^([a-z0-9]+)-.*" "\\1" mivo_qemu_arch ${MIVO_CROSS_TRIPLE})
if(mivo_qemu_arch STREQUAL "aarch64")
  set(MIVO_QEMU qemu-aarch64)
else()
  set(MIVO_QEMU qemu-arm)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${MIVO_QEMU} -L ${MIVO_CROSS_SYSROOT})
# ASan maps its shadow, an eighth of the address space, when a process
# starts, and qemu-user 7 then walks a descriptor for each page of it: in
# the 39-bit space that qemu-aarch64 gives, every sanitized process spent
# about 2 s of CPU before main(). A 37-bit space (-R, 128 GiB) quarters the
# shadow, and that start to about 0.6 s; the tests use a few MiB of it.
# CMakeLists.txt adds these options in a sanitized tree only.
if(mivo_qemu_arch STREQUAL "aarch64")
  set(MIVO_SANITIZER_EMULATOR_OPTIONS -R 0x2000000000)
endif()

# The target has no clang sanitizer runtimes here; GCC's, from the cross
# packages, serve clang's instrumentation. ASan's must come first. Clang's
# vptr check is left out: GCC's runtime mishandles it (on armhf it overflows
# the stack in __ubsan_handle_dynamic_type_cache_miss), and the library,
# built without RTTI, has no such check anyway.
set(MIVO_SANITIZER_RUNTIME_LINK
    "LINKER:--push-state,--no-as-needed" -l:libasan.so.8 -l:libubsan.so.1 "LINKER:--pop-state")
set(MIVO_SANITIZER_COMPILE_EXTRA -fno-sanitize=vptr)
