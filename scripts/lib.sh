# SPDX-License-Identifier: Apache-2.0
# Shared by the project's scripts: where things are, and installing what a
# fresh Debian machine lacks.
# shellcheck shell=bash

MIVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
MIVO_BUILD=${MIVO_BUILD:-$MIVO_ROOT/build}
MIVO_JAVA_HOME_x86=${MIVO_JAVA_HOME_x86:-/usr/lib/jvm/java-17-openjdk-i386}
MIVO_JAVA_HOME_x86_64=${MIVO_JAVA_HOME_x86_64:-/usr/lib/jvm/java-17-openjdk-amd64}

say() { printf '==> %s\n' "$*"; }

# The VM options of the tools that run on a JVM (javac, javadoc, Maven,
# Gradle, kotlinc): each run does a few seconds of work, over before the
# optimising compiler would pay for itself, and the single-threaded collector
# costs the least. With both a run takes 40 to 50% less CPU time; what the
# tool writes does not depend on either. MIVO_TOOL_VM_J_OPTIONS is the form
# that the JDK's own tools take (-J before each).
MIVO_TOOL_VM_OPTIONS="-XX:TieredStopAtLevel=1 -XX:+UseSerialGC"
export MIVO_TOOL_VM_OPTIONS
MIVO_TOOL_VM_J_OPTIONS=()
for option in $MIVO_TOOL_VM_OPTIONS; do MIVO_TOOL_VM_J_OPTIONS+=("-J$option"); done
unset option

# mivo_kotlinc ARGS... runs Debian's kotlinc, whose launch script reads its
# VM's options from JAVA_OPTS. Its own heap defaults stay.
mivo_kotlinc() {
  JAVA_OPTS="-Xmx256M -Xms32M $MIVO_TOOL_VM_OPTIONS" kotlinc "$@"
}

# Prints the Debian packages that are still missing, one a line.
mivo_missing_packages() {
  local want=(cmake clang clang-format clang-tidy g++-multilib googletest
    libclang-rt-14-dev iproute2 binutils util-linux valgrind
    nftables vde-switch vde-wirefilter python3
    lld-14 llvm-14 ninja-build qemu-user
    libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross
    libc6-dev-armhf-cross libstdc++-12-dev-armhf-cross libgcc-12-dev-armhf-cross
    libc6-dev-armel-cross libgcc-12-dev-armel-cross libstdc++-12-dev-armel-cross
    openjdk-17-jdk-headless:amd64 openjdk-17-jdk-headless:i386 libc6-dbg:i386
    aapt zipalign apksigner android-framework-res kotlin proguard-cli
    doxygen gnupg maven libmaven-dependency-plugin-java gradle
    locales perl shellcheck)
  local p
  for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

# Installs what is missing: directly as root, through sudo otherwise, or says
# what to install when neither is possible.
mivo_ensure_deps() {
  local missing
  missing=$(mivo_missing_packages)
  [ -z "$missing" ] && return 0
  say "installing: $(echo "$missing" | tr '\n' ' ')"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      sudo=(sudo)
    else
      echo "missing Debian packages (install them as root):" >&2
      echo "  dpkg --add-architecture i386 && apt-get update && apt-get install $(echo "$missing" | tr '\n' ' ')" >&2
      return 1
    fi
  fi
  if grep -q ':i386' <<<"$missing" && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
    $missing >/dev/null
}

# mivo_build_all [TREE] [CMAKE_ARGS...] configures the superbuild into
# $MIVO_BUILD and builds every tree of it (build/x86, build/x86_64 and
# build/x86_64-asan), or the one TREE names (the first argument that is no
# -D option) with the trees it waits for.
mivo_build_all() {
  local one_tree=()
  if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
    one_tree=(--target "build_$1")
    shift
  fi
  cmake -S "$MIVO_ROOT" -B "$MIVO_BUILD" -DMIVO_JAVA_HOME_x86="$MIVO_JAVA_HOME_x86" \
    -DMIVO_JAVA_HOME_x86_64="$MIVO_JAVA_HOME_x86_64" -DMIVO_SHARED="$MIVO_SHARED" "$@" >/dev/null &&
    cmake --build "$MIVO_BUILD" -j "$(nproc)" "${one_tree[@]}" &&
    # Editors find the x86_64 build's compile commands at the usual place.
    ln -sfn x86_64/compile_commands.json "$MIVO_BUILD/compile_commands.json"
}

# mivo_locked LOCK_FILE COMMAND... runs COMMAND holding LOCK_FILE, so that
# stages running at once take turns on a tree they share (the Android
# builds, the stand-in NDK) instead of building into it together.
mivo_locked() {
  local lock=$1 fd status=0
  shift
  mkdir -p "$(dirname "$lock")"
  exec {fd}>"$lock"
  flock "$fd"
  "$@" || status=$?
  exec {fd}>&-
  return "$status"
}

# ---- The Android build, as Gradle runs it -----------------------------------

MIVO_ANDROID_ABIS=(arm64-v8a armeabi-v7a x86 x86_64)
MIVO_SHARED=${MIVO_SHARED:-$MIVO_ROOT/../shared}

# Prints the NDK root to build with: the one that ANDROID_NDK_HOME (or
# ANDROID_NDK_ROOT) names, otherwise a stand-in laid out once from
# ../shared/ndk under $MIVO_BUILD/standin-ndk. Fails, saying why on stderr,
# when neither can be had.
mivo_ndk_root() {
  local ndk=${ANDROID_NDK_HOME:-${ANDROID_NDK_ROOT:-}}
  if [ -n "$ndk" ]; then
    [ -f "$ndk/build/cmake/android.toolchain.cmake" ] ||
      { echo "no NDK toolchain file under $ndk" >&2; return 1; }
    echo "$ndk"
    return 0
  fi
  local kit=$MIVO_SHARED/ndk standin=$MIVO_BUILD/standin-ndk
  [ -x "$kit/standin-ndk.sh" ] ||
    { echo "no NDK: ANDROID_NDK_HOME is not set and $kit/standin-ndk.sh is missing" >&2; return 1; }
  if [ ! -f "$standin/source.properties" ]; then
    mivo_locked "$MIVO_BUILD/standin-ndk.lock" mivo_lay_out_standin "$kit" "$standin" || return 1
  fi
  echo "$standin"
}

# mivo_lay_out_standin KIT DIR lays the stand-in NDK out at DIR, unless a
# stage that held the lock before has done it.
mivo_lay_out_standin() {
  [ -f "$2/source.properties" ] || "$1/standin-ndk.sh" "$2" >/dev/null
}

# mivo_ndk_configure NDK ABI BUILD_DIR LIB_OUT_DIR [cmake args...]
# Configures this project (or the one MIVO_NDK_SOURCE names) for one Android
# ABI exactly as Gradle's externalNativeBuild does.
mivo_ndk_configure() {
  local ndk=$1 abi=$2 dir=$3 out=$4
  shift 4
  cmake -S "${MIVO_NDK_SOURCE:-$MIVO_ROOT}" -B "$dir" -G Ninja \
    -DCMAKE_SYSTEM_NAME=Android -DCMAKE_SYSTEM_VERSION=21 -DANDROID_PLATFORM=android-21 \
    -DANDROID_ABI="$abi" -DCMAKE_ANDROID_ARCH_ABI="$abi" \
    -DANDROID_NDK="$ndk" -DCMAKE_ANDROID_NDK="$ndk" \
    -DCMAKE_TOOLCHAIN_FILE="$ndk/build/cmake/android.toolchain.cmake" \
    -DCMAKE_MAKE_PROGRAM="$(command -v ninja)" \
    -DCMAKE_LIBRARY_OUTPUT_DIRECTORY="$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

# Builds the four Android ABIs into $MIVO_BUILD/android/<abi>, with each
# library at $MIVO_BUILD/android/jniLibs/<abi>/libmivoquorvane.so.
mivo_build_android() {
  mivo_locked "$MIVO_BUILD/android.lock" mivo_build_android_unlocked
}
mivo_build_android_unlocked() {
  local ndk abi
  ndk=$(mivo_ndk_root) || return 1
  for abi in "${MIVO_ANDROID_ABIS[@]}"; do
    mivo_ndk_configure "$ndk" "$abi" "$MIVO_BUILD/android/$abi" \
      "$MIVO_BUILD/android/jniLibs/$abi" >/dev/null || return 1
    cmake --build "$MIVO_BUILD/android/$abi" || return 1
  done
}

# ---- ARM under qemu-user ------------------------------------------------------

# mivo_native_tarq_device: builds the host's own tarq-device (again when its
# source is newer) and prints its path. The emulated devices are not under
# test: under qemu-user they run natively, which spares each of them qemu's
# start and translation. The stages that run at the same time take turns:
# the first builds it, the others find it built.
mivo_native_tarq_device() {
  local device=$MIVO_BUILD/native/tarq-device
  mivo_locked "$device.lock" mivo_build_native_tarq_device "$device" || return 1
  echo "$device"
}
mivo_build_native_tarq_device() {
  local device=$1 source=$MIVO_ROOT/tools/tarq-device/tarq_device.cpp
  local parser=$MIVO_ROOT/tools/command-line/command_line.h
  if [ ! -x "$device" ] || [ "$source" -nt "$device" ] || [ "$parser" -nt "$device" ]; then
    clang++ -std=c++17 -O1 -Wall -Wextra -o "$device.partial" "$source" >&2 || return 1
    mv -f "$device.partial" "$device"
  fi
}
