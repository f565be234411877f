# SPDX-License-Identifier: Apache-2.0
# Which build this is, decided before the first project(): the NDK's
# toolchain file, which sets ANDROID, is read only inside that project(), so
# the NDK is recognised by what Gradle and the NDK's users pass instead.
#
# mivo_build_kind(<out>) sets <out> to
#   "android"    the library alone, for the ABI that the NDK build asks for;
#   "single-abi" one host ABI (MIVO_ABI), with the tests and tools;
#   "superbuild" every host ABI, each configured from this same tree.
function(mivo_build_kind out)
  if(ANDROID
     OR CMAKE_SYSTEM_NAME STREQUAL "Android"
     OR DEFINED ANDROID_ABI
     OR CMAKE_TOOLCHAIN_FILE MATCHES "android\\.toolchain\\.cmake$")
    set(${out} android PARENT_SCOPE)
  elseif(DEFINED MIVO_ABI)
    set(${out} single-abi PARENT_SCOPE)
  else()
    set(${out} superbuild PARENT_SCOPE)
  endif()
endfunction()
