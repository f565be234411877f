# SPDX-License-Identifier: Apache-2.0
# A stand-in for the NDK's toolchain file, laid out where the NDK keeps its
# own, for a configure test on a machine without the NDK. It does what the
# NDK's file documents: sets ANDROID, ANDROID_ABI (x86 unless given),
# ANDROID_PLATFORM and the compilers. The host's clang stands in for the
# NDK's, and the host JDK's jni.h for the one in the NDK's sysroot
# (MIVO_STAND_IN_JNI_INCLUDE, in the environment).
set(ANDROID TRUE)
if(NOT ANDROID_ABI)
  set(ANDROID_ABI x86)
endif()
if(NOT ANDROID_PLATFORM)
  set(ANDROID_PLATFORM android-21)
endif()
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)

set(stand_in_flags "-isystem $ENV{MIVO_STAND_IN_JNI_INCLUDE} -isystem $ENV{MIVO_STAND_IN_JNI_INCLUDE}/linux")
if(ANDROID_ABI STREQUAL "x86")
  set(stand_in_flags "-m32 ${stand_in_flags}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
endif()
set(CMAKE_C_FLAGS_INIT "${stand_in_flags}")
set(CMAKE_CXX_FLAGS_INIT "${stand_in_flags}")
