#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# run_shipped.sh ABI
# Runs the suites against the library that apps ship for ABI: the NDK build
# in $MIVO_BUILD/android/jniLibs/ABI, loaded into a glibc process over the
# bionic stand-in libc.so of this folder. x86 and x86_64 run the real-VM,
# end-to-end and lab tests in the JVM of their bitness; arm64-v8a and
# armeabi-v7a run the native harness under qemu-user. A stage of
# scripts/test.sh (scripts/stage_lib.sh): skipped without an NDK.
#
# What passes here is the compiled library's own logic and its ABI
# assumptions, over glibc: never bionic's behaviour.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../../scripts/stage_lib.sh
source "$here/../../scripts/stage_lib.sh"
abi=$1

if [ -z "${ANDROID_NDK_HOME:-${ANDROID_NDK_ROOT:-}}" ] && [ ! -x "$MIVO_SHARED/ndk/standin-ndk.sh" ]; then
  stage_skip "no NDK (ANDROID_NDK_HOME unset and $MIVO_SHARED/ndk absent)"
fi

start=$SECONDS
say "shipped $abi: NDK build"
mkdir -p "$MIVO_BUILD"
if ! mivo_build_android >"$MIVO_BUILD/android-build-$abi.log" 2>&1; then
  tail -20 "$MIVO_BUILD/android-build-$abi.log"
  fail "the NDK build"
  stage_end
fi
lib=$MIVO_BUILD/android/jniLibs/$abi/libmivoquorvane.so
shim=$MIVO_BUILD/bionic_shim/$abi
ndk=$(mivo_ndk_root)

say "shipped $abi: bionic shim"
if ! "$here/build.sh" "$abi" "$shim"; then
  fail "the bionic shim builds"
  stage_end
fi
case $abi in
  arm64-v8a) emulate=(qemu-aarch64 -L /usr/aarch64-linux-gnu) ;;
  armeabi-v7a) emulate=(qemu-arm -L /usr/arm-linux-gnueabi) ;;
  *) emulate=() ;;
esac
check "shim addrinfo round trip" "${emulate[@]}" "$shim/test_shim" "$shim/libc.so"
if [ ${#emulate[@]} -eq 0 ]; then
  # The leak check itself must see a list that is never freed.
  refuses "shim leak check sees an unfreed list" "detected memory leaks" \
    "$shim/test_shim" "$shim/libc.so" --skip-free
fi
check "imports of the shipped library are in the shim" "$here/check_imports.sh" "$lib" "$shim/libc.so"

# A library that imports what the shim lacks fails the import check by name.
declare -A triple=([x86]=i686-linux-android21 [x86_64]=x86_64-linux-android21
  [arm64-v8a]=aarch64-linux-android21 [armeabi-v7a]=armv7a-linux-androideabi21)
prebuilt=$ndk/toolchains/llvm/prebuilt/linux-x86_64
fixture=$shim/fixture-imports-strdup.so
if "$prebuilt/bin/clang" --target="${triple[$abi]}" --sysroot="$prebuilt/sysroot" -shared -fPIC \
  -o "$fixture" "$here/fixture/imports_strdup.c"; then
  refuses "import check names an import the shim lacks" "lacks: strdup@LIBC" \
    "$here/check_imports.sh" "$fixture" "$shim/libc.so"
else
  fail "import fixture does not build"
fi

if [ "$abi" = x86 ] || [ "$abi" = x86_64 ]; then
  # shellcheck source=shipped_jvm.bash
  source "$here/shipped_jvm.bash"
else
  # shellcheck source=shipped_qemu.bash
  source "$here/shipped_qemu.bash"
fi
say "shipped $abi: $((SECONDS - start)) s"
stage_end
