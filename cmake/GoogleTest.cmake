# SPDX-License-Identifier: Apache-2.0
# GoogleTest from the distribution's sources, built in each tree, so that a
# 32-bit or a cross build links a copy of its own ABI. It is not under test:
# built without optimisation or debug information, it compiles in a quarter
# of the time, and a failed check's report is GoogleTest's text anyway.
set(MIVO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${MIVO_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
target_compile_options(gtest PRIVATE -O0 -g0)
target_compile_options(gtest_main PRIVATE -O0 -g0)
find_package(Threads REQUIRED)
