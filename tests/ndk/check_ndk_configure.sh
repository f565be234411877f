#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_ndk_configure.sh ABI [WORK_DIR]
# check_ndk_configure.sh ABI BUILD_DIR LIB_OUT_DIR
#
# Configures and builds this project for one Android ABI exactly as Gradle's
# externalNativeBuild does (scripts/lib.sh: mivo_ndk_configure), through the
# NDK's own toolchain file: the NDK that ANDROID_NDK_HOME (or
# ANDROID_NDK_ROOT) names, or the stand-in laid out from ../shared/ndk.
# The tree is Gradle's own layout under WORK_DIR (a temporary folder without
# one), or BUILD_DIR with the library in LIB_OUT_DIR, both emptied first: the
# tree that mivo_build_android keeps, so that the stages after the check use
# the very build it passed.
# Checks that:
#  - the build compiles and links without a single warning: the compiler
#    treats each as an error (CMake's COMPILE_WARNING_AS_ERROR, -Werror),
#    and so does the linker (-Wl,--fatal-warnings);
#  - the project is the library-only one, and libmivoquorvane its only target;
#  - it compiles for the ABI's Android target at API 21, against the NDK's
#    sysroot, with the NDK's compiler;
#  - the .so lands in the output folder that Gradle asked for, and is of the
#    ABI's ELF class;
#  - none of the host build's flags or JDK lookups were applied.
# Without an NDK to be had (none named, and no ../shared/ndk for a stand-in),
# prints `skipped: WHY` and exits 0.
set -euo pipefail
usage="usage: check_ndk_configure.sh ABI [WORK_DIR | BUILD_DIR LIB_OUT_DIR]"
abi=${1:?$usage}
[ $# -le 3 ] || { echo "$usage" >&2; exit 2; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../scripts/lib.sh
source "$here/../../scripts/lib.sh"
if ! ndk=$(mivo_ndk_root 2>&1); then
  [ -z "${ANDROID_NDK_HOME:-}${ANDROID_NDK_ROOT:-}" ] || { echo "FAIL ($abi): $ndk"; exit 1; }
  echo "skipped: $ndk"
  exit 0
fi
fail() { echo "FAIL ($abi): $*"; exit 1; }

case "$abi" in
  arm64-v8a) target=aarch64-none-linux-android21 class=ELF64 ;;
  armeabi-v7a) target=armv7-none-linux-androideabi21 class=ELF32 ;;
  x86) target=i686-none-linux-android21 class=ELF32 ;;
  x86_64) target=x86_64-none-linux-android21 class=ELF64 ;;
  *) fail "unknown ABI (want one of: ${MIVO_ANDROID_ABIS[*]})" ;;
esac

# The two folders named, or Gradle's own layout under WORK_DIR (CMake's tree
# under .cxx, the library in intermediates); either from clean.
if [ $# -eq 3 ]; then
  build=$2 out=$3
  work=$(dirname "$build")  # where the last line says the library is from
  rm -rf "$build" "$out"
  mkdir -p "$build" "$out"
else
  if [ -n "${2:-}" ]; then
    work=$2
    rm -rf "$work"
    mkdir -p "$work"
  else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
  fi
  build=$work/.cxx/RelWithDebInfo/$abi
  out=$work/intermediates/cxx/RelWithDebInfo/obj/$abi
fi
# The linker's flag comes through LDFLAGS, which CMake adds to the NDK
# toolchain's own linker flags: a CMAKE_SHARED_LINKER_FLAGS given here would
# replace those (--build-id=sha1 among them), and so change the library.
configure=$(LDFLAGS="-Wl,--fatal-warnings${LDFLAGS:+ $LDFLAGS}" mivo_ndk_configure "$ndk" "$abi" \
  "$build" "$out" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON 2>&1) ||
  { echo "$configure"; fail "configure failed"; }
grep -q "mivoquorvane: library-only build for ABI $abi\$" <<<"$configure" ||
  fail "not the library-only build"
grep -q '^CMAKE_PROJECT_NAME:STATIC=mivoquorvane$' "$build/CMakeCache.txt" ||
  fail "the project is not mivoquorvane"
# Every variable Gradle passes is read, by the NDK's toolchain file or by us.
if grep -q 'Manually-specified variables were not used' <<<"$configure"; then
  echo "$configure" | sed -n '/Manually-specified/,/^$/p'
  fail "configured with variables nobody read"
fi
if grep -qE '^CMake (Warning|Deprecation Warning)' <<<"$configure"; then
  echo "$configure"
  fail "configure warned"
fi

targets=$(cmake --build "$build" --target help | sed -n 's/: phony$//p; s/: [A-Z_]*$//p' |
  grep -vE '^(all|clean|help|build\.ninja|edit_cache|rebuild_cache|install|install/local|install/strip|list_install_components)$' |
  grep -vE '\.(o|i|s|so)$|^CMakeFiles/' || true)
[ "$targets" = "mivoquorvane" ] || fail "targets other than the library: $(xargs <<<"$targets")"

# A warning stops the build; the commands are shown (-v), so that the
# flags can be seen on them.
if ! log=$(cmake --build "$build" -j 4 -- -v 2>&1); then
  echo "$log"
  grep -qF -- '[-Werror' <<<"$log" && fail "the build warned (-Werror)"
  fail "build failed"
fi
grep -qE -- ' -Werror( |$)' <<<"$log" || fail "not compiled with -Werror"
grep -qF -- "-Wl,--fatal-warnings" <<<"$log" || fail "not linked with -Wl,--fatal-warnings"

compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
[[ $compiler == "$ndk"/toolchains/llvm/prebuilt/*/bin/clang++ ]] ||
  fail "compiler $compiler is not the NDK's"
grep -qF -- "--target=$target" <<<"$log" || fail "not compiled for $target"
grep -qF -- "--sysroot=$ndk/toolchains/llvm/prebuilt/" <<<"$log" ||
  fail "not compiled against the NDK's sysroot"
grep -qF -- "$ndk/build/cmake/android.toolchain.cmake" "$build/CMakeCache.txt" ||
  fail "not configured with the NDK's toolchain file"

lib=$out/libmivoquorvane.so
[ -f "$lib" ] || fail "no libmivoquorvane.so in the requested output folder"
readelf -h "$lib" | grep -q "Class: *$class" || fail "not an $class library"

host_flags=$(grep -lE -- '-gdwarf-4|-static-libgcc' "$build/build.ninja" "$build/rules.ninja" 2>/dev/null || true)
[ -z "$host_flags" ] || fail "host-only flags in: $host_flags"
if grep -qE '^MIVO_(JAVAC|LIBJVM|JAVA_HOME)' "$build/CMakeCache.txt"; then
  fail "the host JDK was looked up"
fi
echo "ok: $abi: library-only, no warnings, $target against the NDK's sysroot, in ${out#"$work"/}"
echo "    compiler: $("$compiler" --version | head -1)"
