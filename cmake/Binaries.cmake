# SPDX-License-Identifier: Apache-2.0
# What every ELF file built here carries, whatever the target (the library,
# each companion library, each tool and test), set once for the whole tree:
#  - on 64-bit ABIs, segments aligned for 16 KB pages. Devices with 16 KB
#    pages run 64-bit code only, and their loader refuses a library or an
#    executable aligned to less; the NDK's clang aligns arm64-v8a to 4 KB
#    unless told otherwise.
#  - no trace of the folder the tree was checked out or built in, so that
#    two checkouts build the same bytes: debug information names each file
#    relative to the source root, and its compilation folder is that root,
#    written ".". A build tree outside the source tree is written "build".
#    The NDK's headers are written "ndk/...", wherever the NDK lies (inside
#    the build tree for the stand-in): the most specific map wins. The build
#    ID hashes the debug information too, so a path left in it would change
#    the stripped file that ships.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_link_options(-Wl,-z,max-page-size=16384)
endif()
add_compile_options(
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
  -ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/
  -fdebug-compilation-dir=.)
if(ANDROID_NDK)
  add_compile_options(-ffile-prefix-map=${ANDROID_NDK}/=ndk/)
elseif(CMAKE_ANDROID_NDK)
  add_compile_options(-ffile-prefix-map=${CMAKE_ANDROID_NDK}/=ndk/)
endif()
