# Builds every ABI from this same source tree, each in build/<abi>, and puts
# the libraries in build/jniLibs/<abi>/libmivoquorvane.so.
include(ExternalProject)

set(MIVO_ABIS x86 x86_64 CACHE STRING "ABIs to build")
set(MIVO_JAVA_HOME_x86 /usr/lib/jvm/java-17-openjdk-i386 CACHE PATH "32-bit JDK")
set(MIVO_JAVA_HOME_x86_64 /usr/lib/jvm/java-17-openjdk-amd64 CACHE PATH "64-bit JDK")
set(MIVO_C_COMPILER clang CACHE STRING "C compiler for every ABI")
set(MIVO_CXX_COMPILER clang++ CACHE STRING "C++ compiler for every ABI")
option(MIVO_BUILD_TESTS "Build the tests, tools, fuzzers and benchmarks" ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

set(toolchain_x86 ${CMAKE_CURRENT_SOURCE_DIR}/cmake/toolchains/linux-i686.cmake)
set(toolchain_x86_64 ${CMAKE_CURRENT_SOURCE_DIR}/cmake/toolchains/linux-x86_64.cmake)

foreach(abi IN LISTS MIVO_ABIS)
  ExternalProject_Add(abi_${abi}
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/${abi}
    CMAKE_ARGS
      -DMIVO_ABI=${abi}
      -DCMAKE_TOOLCHAIN_FILE=${toolchain_${abi}}
      -DCMAKE_C_COMPILER=${MIVO_C_COMPILER}
      -DCMAKE_CXX_COMPILER=${MIVO_CXX_COMPILER}
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DMIVO_JAVA_HOME=${MIVO_JAVA_HOME_${abi}}
      -DMIVO_JNILIBS_DIR=${CMAKE_BINARY_DIR}/jniLibs
      -DMIVO_BUILD_TESTS=${MIVO_BUILD_TESTS}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
endforeach()
