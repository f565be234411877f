# SPDX-License-Identifier: Apache-2.0
# `cmake --install` of the library-only build: the library, its header, and a
# CMake package that gives native consumers the imported target
# mivoquorvane::mivoquorvane, the same target a Prefab package defines:
#   find_package(mivoquorvane CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE mivoquorvane::mivoquorvane)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MIVO_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/mivoquorvane)

install(TARGETS mivoquorvane EXPORT mivoquorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/mivoquorvane.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT mivoquorvaneTargets NAMESPACE mivoquorvane::
  DESTINATION ${MIVO_PACKAGE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/mivoquorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/mivoquorvaneConfig.cmake
  INSTALL_DESTINATION ${MIVO_PACKAGE_DIR})
# The C exports change only with a minor version while the major one is 0.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/mivoquorvaneConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/mivoquorvaneConfig.cmake
  ${PROJECT_BINARY_DIR}/package/mivoquorvaneConfigVersion.cmake
  DESTINATION ${MIVO_PACKAGE_DIR})
