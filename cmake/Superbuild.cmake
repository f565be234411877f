# SPDX-License-Identifier: Apache-2.0
# Builds every ABI from this same source tree, each in build/<abi>, and puts
# the libraries in build/jniLibs/<abi>/libmivoquorvane.so.
include(ExternalProject)

set(MIVO_ABIS x86 x86_64 CACHE STRING "ABIs to build")
option(MIVO_SANITIZED_BUILD "Also build x86_64 with ASan and UBSan, for the tests" ON)
set(MIVO_JAVA_HOME_x86 /usr/lib/jvm/java-17-openjdk-i386 CACHE PATH "32-bit JDK")
set(MIVO_JAVA_HOME_x86_64 /usr/lib/jvm/java-17-openjdk-amd64 CACHE PATH "64-bit JDK")
set(MIVO_SHARED "" CACHE PATH "The shared kit (NDK, API database); empty: MIVO_SHARED in the environment, else ../shared")
set(MIVO_C_COMPILER clang CACHE STRING "C compiler for every ABI")
set(MIVO_CXX_COMPILER clang++ CACHE STRING "C++ compiler for every ABI")
option(MIVO_BUILD_TESTS "Build the tests, fuzzers and benchmarks" ON)
option(MIVO_BUILD_TOOLS "Build the tools and the app-side Java classes" ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

set(toolchain_x86 ${CMAKE_CURRENT_SOURCE_DIR}/cmake/toolchains/linux-i686.cmake)
set(toolchain_x86_64 ${CMAKE_CURRENT_SOURCE_DIR}/cmake/toolchains/linux-x86_64.cmake)

# mivo_add_abi_build(<name> <abi> [args...]) builds one ABI in build/<name>.
function(mivo_add_abi_build name abi)
  # Only the tests read the shared kit: a build without them is not given it,
  # so that CMake does not warn of a variable the project did not use.
  set(shared)
  if(MIVO_BUILD_TESTS)
    set(shared -DMIVO_SHARED=${MIVO_SHARED})
  endif()
  ExternalProject_Add(build_${name}
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/${name}
    CMAKE_ARGS
      -DMIVO_ABI=${abi}
      -DCMAKE_TOOLCHAIN_FILE=${toolchain_${abi}}
      -DCMAKE_C_COMPILER=${MIVO_C_COMPILER}
      -DCMAKE_CXX_COMPILER=${MIVO_CXX_COMPILER}
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DMIVO_JAVA_HOME=${MIVO_JAVA_HOME_${abi}}
      -DMIVO_BUILD_TESTS=${MIVO_BUILD_TESTS}
      -DMIVO_BUILD_TOOLS=${MIVO_BUILD_TOOLS}
      ${shared}
      ${ARGN}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
endfunction()

# With an x86_64 tree, the other trees copy its Java classes (the same
# bytecode; cmake/HostJava.cmake) instead of running javac again, so it is
# built first.
set(java_from)
if("x86_64" IN_LIST MIVO_ABIS)
  set(java_from -DMIVO_JAVA_CLASSES_FROM=${CMAKE_BINARY_DIR}/x86_64)
endif()
foreach(abi IN LISTS MIVO_ABIS)
  if(abi STREQUAL "x86_64")
    mivo_add_abi_build(${abi} ${abi} -DMIVO_JNILIBS_DIR=${CMAKE_BINARY_DIR}/jniLibs)
  else()
    mivo_add_abi_build(${abi} ${abi} -DMIVO_JNILIBS_DIR=${CMAKE_BINARY_DIR}/jniLibs ${java_from})
    if(java_from)
      add_dependencies(build_${abi} build_x86_64)
    endif()
  endif()
endforeach()
# The whole x86_64 suite once more with ASan, LSan and UBSan. Its library is
# for the tests only and goes nowhere near jniLibs.
if(MIVO_SANITIZED_BUILD AND MIVO_BUILD_TESTS AND "x86_64" IN_LIST MIVO_ABIS)
  mivo_add_abi_build(x86_64-asan x86_64 -DMIVO_SANITIZE=ON ${java_from})
  add_dependencies(build_x86_64-asan build_x86_64)
endif()
