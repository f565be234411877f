# SPDX-License-Identifier: Apache-2.0
# The Java classes for the tests are compiled once with the host's javac; the
# bytecode is the same for both bitnesses.
find_program(MIVO_JAVAC javac HINTS ${MIVO_JAVA_HOME}/bin REQUIRED)
set(MIVO_JAVA_BIN ${MIVO_JAVA_HOME}/bin/java)

# Finds the JVM library of the ABI's own bitness, for tests that start a VM.
find_library(MIVO_LIBJVM jvm
  PATHS ${MIVO_JAVA_HOME}/lib/server ${MIVO_JAVA_HOME}/lib/client
  NO_DEFAULT_PATH)
if(NOT MIVO_LIBJVM)
  message(FATAL_ERROR "no libjvm.so under ${MIVO_JAVA_HOME}")
endif()
get_filename_component(MIVO_LIBJVM_DIR ${MIVO_LIBJVM} DIRECTORY)

# javac's own VM: a few source files each run are over before the optimising
# compiler would pay for itself, and a single-threaded collector costs the
# least (a third less CPU time than the defaults).
set(MIVO_JAVAC_VM_OPTIONS -J-XX:TieredStopAtLevel=1 -J-XX:+UseSerialGC)

# The bytecode is the same in every tree of one checkout, so a tree may take
# its classes from another tree of the same sources that has compiled them
# already: MIVO_JAVA_CLASSES_FROM names that tree's build folder (the
# superbuild gives the x86 and sanitized trees the x86_64 one, and builds it
# first). Empty, the tree compiles its own.
set(MIVO_JAVA_CLASSES_FROM "" CACHE PATH "A build folder of these sources whose Java classes this tree copies")

# mivo_add_java_classes(<target> <output dir> [RELEASE <n>] [OPTIONS <javac option>...]
#                       <source>...) compiles for Java SE <n> (8 unless given),
# or copies what MIVO_JAVA_CLASSES_FROM compiled into the same place.
function(mivo_add_java_classes target outdir)
  cmake_parse_arguments(J "" "RELEASE" "OPTIONS" ${ARGN})
  if(NOT J_RELEASE)
    set(J_RELEASE 8)
  endif()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp)
  if(MIVO_JAVA_CLASSES_FROM)
    file(RELATIVE_PATH place ${CMAKE_BINARY_DIR} ${outdir})
    set(compiled ${MIVO_JAVA_CLASSES_FROM}/${place})
    file(RELATIVE_PATH stamp_place ${CMAKE_BINARY_DIR} ${stamp})
    set(compiled_stamp ${MIVO_JAVA_CLASSES_FROM}/${stamp_place})
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${outdir}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${compiled} ${outdir}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${J_UNPARSED_ARGUMENTS} ${compiled_stamp}
      COMMENT "${target}: the classes of ${MIVO_JAVA_CLASSES_FROM}")
  else()
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${outdir}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
      COMMAND ${MIVO_JAVAC} ${MIVO_JAVAC_VM_OPTIONS} --release ${J_RELEASE} -nowarn -Xlint:-options ${J_OPTIONS}
              -d ${outdir} ${J_UNPARSED_ARGUMENTS}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${J_UNPARSED_ARGUMENTS}
      COMMENT "javac ${target}")
  endif()
  add_custom_target(${target} ALL DEPENDS ${stamp})
endfunction()
