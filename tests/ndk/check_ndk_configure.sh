#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_ndk_configure.sh SOURCE_DIR ABI JDK_HOME
#
# Configures and builds the project as Gradle runs the NDK's CMake, with a
# stand-in for the NDK's toolchain file, and checks that:
#  - the project is the library-only one;
#  - libmivoquorvane is its only target;
#  - the built .so lands in the output folder that Gradle asked for, for
#    the ABI it asked for;
#  - none of the host build's flags or JDK lookups were applied.
# Gradle also passes CMAKE_SYSTEM_NAME=Android; that one is left out here,
# because CMake's Android platform module then needs a real NDK to find.
# The decision it feeds is checked in build_kind_cases.cmake.
set -euo pipefail
src=$1 abi=$2 jdk=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/intermediates/cxx/obj/$abi
fail() { echo "FAIL ($abi): $*"; exit 1; }

export MIVO_STAND_IN_JNI_INCLUDE=$jdk/include
args=(-S "$src" -B "$work/cxx/$abi"
  -DCMAKE_TOOLCHAIN_FILE="$src/tests/ndk/stand-in/build/cmake/android.toolchain.cmake"
  -DANDROID_ABI="$abi" -DANDROID_PLATFORM=android-21
  -DCMAKE_ANDROID_ARCH_ABI="$abi" -DCMAKE_SYSTEM_VERSION=21
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  -DCMAKE_LIBRARY_OUTPUT_DIRECTORY="$out" -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$out")
printf 'cmake'; printf ' %q' "${args[@]}"; echo
configure=$(cmake "${args[@]}" 2>&1) || { echo "$configure"; fail "configure failed"; }
echo "$configure" | grep -E 'mivoquorvane:' || true
grep -q "mivoquorvane: library-only build for ABI $abi" <<<"$configure" ||
  fail "not the library-only build"
grep -q '^CMAKE_PROJECT_NAME:STATIC=mivoquorvane$' "$work/cxx/$abi/CMakeCache.txt" ||
  fail "the project is not mivoquorvane"
# What the NDK's own toolchain file reads (the stand-in does not) may go
# unused; the project's own inputs may not.
all_unused=$(awk '/Manually-specified variables were not used/ { inside = 1; next }
  inside && /^    [A-Za-z_]/ { print $1; next }
  inside && /^[^ ]/ { inside = 0 }' <<<"$configure")
unused=$(grep -vE '^(CMAKE_ANDROID_ARCH_ABI|CMAKE_SYSTEM_VERSION)$' <<<"$all_unused" || true)
[ -z "$unused" ] || fail "the build ignored: $unused"
[ -z "$all_unused" ] || echo "left to the NDK's toolchain file: $(echo $all_unused)"

targets=$(cmake --build "$work/cxx/$abi" --target help | sed -n 's/^\.\.\. //p' |
  grep -vE '^(all|clean|depend|edit_cache|rebuild_cache|install|install/local|install/strip|list_install_components)( |$)' |
  grep -vE '\.(o|i|s)$' || true)
echo "targets: $targets"
[ "$targets" = "mivoquorvane" ] || fail "targets other than the library: $targets"

cmake --build "$work/cxx/$abi" -j "$(nproc)" >/dev/null || fail "build failed"
[ -f "$out/libmivoquorvane.so" ] || fail "no libmivoquorvane.so in the requested output folder"
echo "built: ${out#"$work"/}/libmivoquorvane.so ($(readelf -h "$out/libmivoquorvane.so" | sed -n 's/ *Class: *//p'))"
want_class=ELF64
[ "$abi" = x86 ] && want_class=ELF32
readelf -h "$out/libmivoquorvane.so" | grep -q "Class: *$want_class" || fail "not an $want_class library"

host_flags=$(grep -rlE -- '-gdwarf-4|-static-libgcc' "$work/cxx/$abi/CMakeFiles" || true)
[ -z "$host_flags" ] || fail "host-only flags in: $host_flags"
if grep -qE '^MIVO_(JAVAC|LIBJVM|JAVA_HOME)' "$work/cxx/$abi/CMakeCache.txt"; then
  fail "the host JDK was looked up"
fi
echo "ok: library-only build for $abi, in the requested output folder"
