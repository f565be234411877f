# SPDX-License-Identifier: Apache-2.0
# cmake -P build_kind_cases.cmake: which build each way of configuring the
# project chooses, before its first project(). Run in script mode, so every
# variable that Gradle or the NDK sets can be tried, CMAKE_SYSTEM_NAME
# included.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/BuildKind.cmake)

# case(<expected> [VAR=VALUE...]): each case starts with nothing set.
function(case expected)
  foreach(var ANDROID ANDROID_ABI MIVO_ABI CMAKE_SYSTEM_NAME CMAKE_TOOLCHAIN_FILE)
    unset(${var})
  endforeach()
  foreach(assignment IN LISTS ARGN)
    string(REPLACE "=" ";" pair "${assignment}")
    list(GET pair 0 var)
    list(GET pair 1 value)
    set(${var} "${value}")
  endforeach()
  mivo_build_kind(kind)
  if(NOT kind STREQUAL expected)
    message(SEND_ERROR "${ARGN}: ${kind}, expected ${expected}")
  else()
    message(STATUS "${expected}: ${ARGN}")
  endif()
endfunction()

case(superbuild)
case(single-abi MIVO_ABI=x86)
case(single-abi MIVO_ABI=x86_64 CMAKE_TOOLCHAIN_FILE=/src/cmake/toolchains/linux-x86_64.cmake)
# As Gradle configures the NDK build.
case(android CMAKE_SYSTEM_NAME=Android ANDROID_ABI=x86
     CMAKE_TOOLCHAIN_FILE=/sdk/ndk/27.0.12077973/build/cmake/android.toolchain.cmake)
# Each of Gradle's and the NDK's signs on its own.
case(android CMAKE_SYSTEM_NAME=Android)
case(android ANDROID_ABI=x86_64)
case(android CMAKE_TOOLCHAIN_FILE=/opt/ndk/build/cmake/android.toolchain.cmake)
case(android ANDROID=TRUE)
# The NDK wins over an ABI chosen for the host.
case(android MIVO_ABI=x86 ANDROID_ABI=x86)
