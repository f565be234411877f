# SPDX-License-Identifier: Apache-2.0
# The target mivoquorvane as a prebuilt library (MIVO_TESTED_LIBRARY), such
# as the NDK build of the same sources, for the tests to link and load in
# place of this tree's build. Included from Library.cmake.
if(NOT EXISTS "${MIVO_TESTED_LIBRARY}")
  message(FATAL_ERROR "MIVO_TESTED_LIBRARY='${MIVO_TESTED_LIBRARY}' does not exist")
endif()
if(NOT EXISTS "${MIVO_BIONIC_SHIM_DIR}/libc.so")
  message(FATAL_ERROR "MIVO_BIONIC_SHIM_DIR='${MIVO_BIONIC_SHIM_DIR}' holds no libc.so")
endif()
set(MIVO_JAVA_HOME "" CACHE PATH "JDK whose bitness matches MIVO_ABI")
add_library(mivoquorvane SHARED IMPORTED GLOBAL)
set_target_properties(mivoquorvane PROPERTIES
  IMPORTED_LOCATION ${MIVO_TESTED_LIBRARY}
  IMPORTED_SONAME libmivoquorvane.so
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${MIVO_JAVA_HOME}/include;${MIVO_JAVA_HOME}/include/linux"
  INTERFACE_INCLUDE_DIRECTORIES
    "${CMAKE_CURRENT_SOURCE_DIR}/include;${MIVO_JAVA_HOME}/include;${MIVO_JAVA_HOME}/include/linux"
  # The linker reads the library's own needs (libc.so, version LIBC) from
  # the shim, so a missing forwarder fails the link.
  # Its records come in bionic's layout, which the tests then read.
  INTERFACE_COMPILE_DEFINITIONS MIVO_TESTED_BIONIC_ADDRINFO=1
  INTERFACE_LINK_OPTIONS "-Wl,-rpath-link,${MIVO_BIONIC_SHIM_DIR}")
message(STATUS "mivoquorvane: tests load ${MIVO_TESTED_LIBRARY} over ${MIVO_BIONIC_SHIM_DIR}/libc.so")
