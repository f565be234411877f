# SPDX-License-Identifier: Apache-2.0
# The emulated devices of the test network (mivo_lab_device), for the lab
# tests with a VM and for those without one. The devices are not under
# test: under an emulator they run natively when the host's own build is
# given (MIVO_NATIVE_TARQ_DEVICE; mivo_native_tarq_device in scripts/lib.sh
# makes it), which spares each of them the emulator's start and
# translation; otherwise through a launcher that runs them there.
set(MIVO_NATIVE_TARQ_DEVICE "" CACHE FILEPATH "A host build of tarq-device, run under an emulator")

# mivo_tarq_device_command(<out>) sets <out> to the command that starts a
# device.
function(mivo_tarq_device_command out)
  if(CMAKE_CROSSCOMPILING_EMULATOR AND MIVO_NATIVE_TARQ_DEVICE)
    set(${out} ${MIVO_NATIVE_TARQ_DEVICE} PARENT_SCOPE)
  else()
    mivo_emulated_launcher(tarq-device command)
    set(${out} ${command} PARENT_SCOPE)
  endif()
endfunction()

mivo_tarq_device_command(MIVO_TARQ_DEVICE_COMMAND)
add_library(mivo_lab_device STATIC ${CMAKE_CURRENT_LIST_DIR}/lab_device.cpp)
target_include_directories(mivo_lab_device PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(mivo_lab_device PRIVATE MIVO_TARQ_DEVICE="${MIVO_TARQ_DEVICE_COMMAND}")
add_dependencies(mivo_lab_device tarq-device)
target_link_libraries(mivo_lab_device PUBLIC Threads::Threads)
