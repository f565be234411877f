# SPDX-License-Identifier: Apache-2.0
# libmivoquorvane.so: C exports only, and no C++ runtime at run time, so an
# app never has to ship one.
set(MIVO_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)

set(MIVO_LIBRARY_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/discovery/tarq_checks.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/discovery/discovery.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/endpoints/interface_address.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/endpoints/endpoint_table.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/java_entry/java_entry.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/java_entry/standard_utf8.cpp)

add_library(mivoquorvane SHARED ${MIVO_LIBRARY_SOURCES})
target_include_directories(mivoquorvane
  PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)

if(NOT MIVO_LIBRARY_ONLY)
  # Off the NDK, jni.h comes from the JDK of the ABI's own bitness.
  set(MIVO_JAVA_HOME "" CACHE PATH "JDK whose bitness matches MIVO_ABI")
  if(NOT EXISTS "${MIVO_JAVA_HOME}/include/jni.h")
    message(FATAL_ERROR "MIVO_JAVA_HOME='${MIVO_JAVA_HOME}' holds no include/jni.h")
  endif()
  target_include_directories(mivoquorvane SYSTEM PUBLIC
    ${MIVO_JAVA_HOME}/include ${MIVO_JAVA_HOME}/include/linux)
endif()

target_compile_options(mivoquorvane PRIVATE
  ${MIVO_WARNINGS}
  -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fvisibility=hidden -fvisibility-inlines-hidden)

set(MIVO_EXPORTS_MAP ${CMAKE_CURRENT_SOURCE_DIR}/src/libmivoquorvane.map)
target_link_options(mivoquorvane PRIVATE
  -nostdlib++
  -Wl,--as-needed
  -Wl,--version-script=${MIVO_EXPORTS_MAP}
  -Wl,-z,noexecstack
  -Wl,-z,relro -Wl,-z,now
  -Wl,-z,text)
if(NOT MIVO_SANITIZE)
  # Everything resolves within the library and the C library. (A sanitized
  # build leaves the sanitizer runtime to the executable.)
  target_link_options(mivoquorvane PRIVATE -Wl,--no-undefined)
endif()
if(NOT MIVO_LIBRARY_ONLY)
  # libgcc's helpers (64-bit division on x86) are linked in, not needed.
  target_link_options(mivoquorvane PRIVATE -static-libgcc)
endif()
set_target_properties(mivoquorvane PROPERTIES
  LINK_DEPENDS ${MIVO_EXPORTS_MAP})

if(DEFINED MIVO_JNILIBS_DIR)
  set_target_properties(mivoquorvane PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${MIVO_JNILIBS_DIR}/${MIVO_ABI})
endif()
