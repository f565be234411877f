#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# build.sh ABI OUT_DIR [VERSION_SCRIPT]
# Builds the bionic stand-in OUT_DIR/libc.so for one Android ABI, compiled
# for glibc on that ABI's architecture, and its own test OUT_DIR/test_shim
# (with ASan where the architecture runs it natively). With VERSION_SCRIPT
# (a fixture in place of libc.map) it builds only libc.so, exporting what
# that script names. 32-bit ARM builds for
# armel: the NDK's armeabi-v7a libraries use the soft-float calling
# convention, which an armhf loader refuses.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
abi=$1 out=$2 map=${3:-$here/libc.map}
mkdir -p "$out"

# The clang flags for glibc on the ABI's architecture (written to
# OUT_DIR/target-flags too), and ASan where it runs natively.
case $abi in
  x86) target=(-m32) asan=(-fsanitize=address -fno-omit-frame-pointer) ;;
  x86_64) target=() asan=(-fsanitize=address -fno-omit-frame-pointer) ;;
  arm64-v8a) target=(--target=aarch64-linux-gnu -fuse-ld=lld) asan=() ;;
  armeabi-v7a) target=(--target=arm-linux-gnueabi -march=armv7-a -fuse-ld=lld) asan=() ;;
  *) echo "build.sh: unknown ABI $abi" >&2; exit 2 ;;
esac
printf '%s\n' "${target[@]}" >"$out/target-flags"

cc=${MIVO_SHIM_CC:-clang}
warn=(-Wall -Wextra -Werror)
# Rebuilds only when a source is newer than what it makes.
stale() { local made=$1; shift; [ ! -e "$made" ] || [ -n "$(find "$@" -newer "$made")" ]; }

support=("$here/../support/bionic_netdb.h" "$here/../support/bionic_signal.h")
if stale "$out/libc.so" "$here/bionic_shim.c" "${support[@]}" "$map" "$0"; then
  "$cc" "${target[@]}" "${warn[@]}" -O1 -g -fPIC -shared -fvisibility=hidden \
    -Wl,--version-script="$map" -Wl,-soname,libc.so -Wl,-z,initfirst \
    -o "$out/libc.so" "$here/bionic_shim.c" -ldl
fi
[ $# -lt 3 ] || exit 0
if stale "$out/test_shim" "$here/test_shim.c" "${support[@]}" "$0"; then
  "$cc" "${target[@]}" "${warn[@]}" "${asan[@]}" -O1 -g -o "$out/test_shim" "$here/test_shim.c" -ldl
fi
