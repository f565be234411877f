# SPDX-License-Identifier: Apache-2.0
# Shared by the project's scripts: where things are, and installing what a
# fresh Debian machine lacks.
# shellcheck shell=bash

MIVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
MIVO_BUILD=${MIVO_BUILD:-$MIVO_ROOT/build}
MIVO_JAVA_HOME_x86=${MIVO_JAVA_HOME_x86:-/usr/lib/jvm/java-17-openjdk-i386}
MIVO_JAVA_HOME_x86_64=${MIVO_JAVA_HOME_x86_64:-/usr/lib/jvm/java-17-openjdk-amd64}

say() { printf '==> %s\n' "$*"; }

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
    doxygen gnupg maven libmaven-dependency-plugin-java gradle)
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

# Configures and builds both ABIs into $MIVO_BUILD.
mivo_build_all() {
  cmake -S "$MIVO_ROOT" -B "$MIVO_BUILD" -DMIVO_JAVA_HOME_x86="$MIVO_JAVA_HOME_x86" \
    -DMIVO_JAVA_HOME_x86_64="$MIVO_JAVA_HOME_x86_64" "$@" >/dev/null
  cmake --build "$MIVO_BUILD" -j "$(nproc)"
  # Editors find the x86_64 build's compile commands at the usual place.
  ln -sfn x86_64/compile_commands.json "$MIVO_BUILD/compile_commands.json"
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
    mkdir -p "$MIVO_BUILD"
    "$kit/standin-ndk.sh" "$standin" >/dev/null || return 1
  fi
  echo "$standin"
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
# start and translation. Built aside and moved in, for stages that run at
# the same time.
mivo_native_tarq_device() {
  local device=$MIVO_BUILD/native/tarq-device source=$MIVO_ROOT/tools/tarq-device/tarq_device.cpp
  if [ ! -x "$device" ] || [ "$source" -nt "$device" ]; then
    mkdir -p "$MIVO_BUILD/native"
    clang++ -std=c++17 -O1 -Wall -Wextra -o "$device.$$" "$source" >&2 || return 1
    mv -f "$device.$$" "$device"
  fi
  echo "$device"
}

# mivo_qemu_ctest ARCH DIR [cmake args...]: configures and builds one ARM
# tree, runs its CTest under qemu-user, and adds its counts to qemu_passed,
# qemu_failed and qemu_skipped.
mivo_qemu_ctest() {
  local arch=$1 dir=$2 log start built total fails skipped
  shift 2
  start=$(date +%s)
  if ! cmake -S "$MIVO_ROOT" -B "$dir" -G Ninja -DMIVO_ABI="$arch" \
    -DCMAKE_TOOLCHAIN_FILE="$MIVO_ROOT/cmake/toolchains/linux-$arch.cmake" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMIVO_JAVA_HOME="$MIVO_JAVA_HOME_x86_64" -DMIVO_WITH_JVM=OFF "$@" >/dev/null ||
    ! cmake --build "$dir" -j 4; then
    qemu_failed=$((qemu_failed + 1))
    return 0
  fi
  built=$(date +%s)
  log=$(mktemp)
  (cd "$dir" && ctest --output-on-failure -j 4 --timeout 600) | tee "$log" || true
  total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\2/p' "$log" | tail -1)
  fails=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\1/p' "$log" | tail -1)
  [ -n "$total" ] || total=1 fails=1
  # CTest counts a skipped test as passed; here it is counted apart and
  # named, with its reason.
  skipped=$(grep -cE '^[[:space:]]+[0-9]+ - .*\((Skipped|Disabled)\)$' "$log" || true)
  rm -f "$log"
  echo "$(basename "$dir") under qemu: built in $((built - start)) s, ran in $(($(date +%s) - built)) s:" \
    "$((total - fails - skipped)) passed, $fails failed, $skipped not run"
  grep -h 'not run here:' "$dir/Testing/Temporary/LastTest.log" | sed 's/^/  /' | sort -u || true
  qemu_passed=$((qemu_passed + total - fails - skipped))
  qemu_failed=$((qemu_failed + fails))
  qemu_skipped=$((qemu_skipped + skipped))
}

# mivo_qemu_stage ARCH (aarch64 or armhf): cross-builds the native suites
# into $MIVO_BUILD/ARCH, and once more with ASan and UBSan into
# $MIVO_BUILD/ARCH-asan, with clang over Debian's cross sysroot; runs both
# under qemu-user and ends with `stage: N passed, M failed`.
mivo_qemu_stage() {
  local arch=$1 triple qemu qemu_passed=0 qemu_failed=0 qemu_skipped=0
  case "$arch" in
    aarch64) triple=aarch64-linux-gnu qemu=qemu-aarch64 ;;
    armhf) triple=arm-linux-gnueabihf qemu=qemu-arm ;;
    *) echo "stage: skipped: no such ARM target: $arch"; return 0 ;;
  esac
  if ! command -v "$qemu" >/dev/null || [ ! -e "/usr/$triple/lib/libstdc++.so.6" ]; then
    echo "stage: skipped: $qemu or the $triple sysroot is missing"
    return 0
  fi
  local device
  device=$(mivo_native_tarq_device) || qemu_failed=$((qemu_failed + 1))
  mivo_qemu_ctest "$arch" "$MIVO_BUILD/$arch" -DMIVO_NATIVE_TARQ_DEVICE="$device"
  mivo_qemu_ctest "$arch" "$MIVO_BUILD/$arch-asan" -DMIVO_SANITIZE=ON \
    -DMIVO_NATIVE_TARQ_DEVICE="$device"
  echo "left out on $arch, in both trees:"
  sed 's/^/  /' "$MIVO_BUILD/$arch/left-out.txt" 2>/dev/null || true
  echo "  LeakSanitizer (ASan's other checks run): qemu-user refuses the clone() of its tracer, and has no ptrace"
  echo "$arch under $qemu: $qemu_passed passed, $qemu_failed failed, $qemu_skipped not run"
  echo "stage: $qemu_passed passed, $qemu_failed failed"
  [ "$qemu_failed" -eq 0 ]
}
