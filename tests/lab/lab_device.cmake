# SPDX-License-Identifier: Apache-2.0
# The emulated devices of the test network (mivo_lab_device), for the lab
# tests with a VM and for those without one. Under an emulator, the device
# is started through a launcher that runs it there.
mivo_emulated_launcher(tarq-device MIVO_TARQ_DEVICE_COMMAND)
add_library(mivo_lab_device STATIC ${CMAKE_CURRENT_LIST_DIR}/lab_device.cpp)
target_include_directories(mivo_lab_device PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(mivo_lab_device PRIVATE MIVO_TARQ_DEVICE="${MIVO_TARQ_DEVICE_COMMAND}")
add_dependencies(mivo_lab_device tarq-device)
target_link_libraries(mivo_lab_device PUBLIC Threads::Threads)
