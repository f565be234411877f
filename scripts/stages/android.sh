#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Android libraries, built through the NDK's own toolchain file and
# sysroot as Gradle builds them, for arm64-v8a, armeabi-v7a, x86 and x86_64:
#  - per ABI, a Gradle-style configure and build from clean that must not
#    warn (tests/ndk/check_ndk_configure.sh), made in build/android/<abi>,
#    the tree that the later stages load and dist builds the release from,
#    so that each ABI is built once; and that check rejecting a tree whose
#    build warns;
#  - the four libraries of build/android/jniLibs/<abi>/ against the Android
#    loader's rules (tests/android/check_loader_rules.sh);
#  - each loader-rule fixture rejected by the rule it targets
#    (tests/android/reject_fixtures.sh).
# Skipped, saying why, when no NDK can be had: none named, and no
# ../shared/ndk to lay out a stand-in from. A named NDK that is not one fails.
set -uo pipefail
source "$(dirname "$0")/../stage_lib.sh"

if ! why=$(mivo_ndk_root 2>&1 >/dev/null); then
  if [ -n "${ANDROID_NDK_HOME:-}${ANDROID_NDK_ROOT:-}" ]; then
    fail "$why"
    stage_end
  fi
  stage_skip "$why"
fi
work=$MIVO_BUILD/android-checks

# configure_and_build_all: the check, per ABI, on build/android's own trees,
# from clean; the lock keeps mivo_build_android out meanwhile.
configure_and_build_all() {
  local abi
  for abi in "${MIVO_ANDROID_ABIS[@]}"; do
    "$MIVO_ROOT/tests/ndk/check_ndk_configure.sh" "$abi" "$MIVO_BUILD/android/$abi" \
      "$MIVO_BUILD/android/jniLibs/$abi"
    tally $? "$abi: a Gradle-style configure and build"
  done
}
say "Gradle-style configure and build into build/android/jniLibs, per ABI, from clean"
mkdir -p "$work"
start=$EPOCHREALTIME
mivo_locked "$MIVO_BUILD/android.lock" configure_and_build_all
echo "configured and built in $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s"

# The same check on copies of the library's tree with one warning planted:
# the compiler's (-Werror) and the linker's (--fatal-warnings: a mistyped
# -z option, which lld would otherwise only warn of and ignore) each stop it.
# plant | ABI | edit of the copy | what the check must say
planted=$(cat <<'TABLE'
an unused variable   | x86    | printf '\nstatic int never_read;\n' >>src/discovery/tarq_checks.cpp | the build warned \(-Werror\)
a mistyped -z option | x86_64 | sed -i 's/max-page-size=/max-pagesize=/' cmake/Binaries.cmake   | unknown -z value: max-pagesize
TABLE
)
while IFS='|' read -r what abi edit says; do
  what=$(xargs <<<"$what") abi=$(xargs <<<"$abi") says=$(sed 's/^ *//; s/ *$//' <<<"$says")
  warned=$work/warning-tree
  rm -rf "$warned"
  mkdir -p "$warned"
  cp -r "$MIVO_ROOT"/{CMakeLists.txt,cmake,include,src} "$warned"/
  (cd "$warned" && eval "$edit")
  refuses "$abi: a build with $what is rejected" "$says" \
    env MIVO_NDK_SOURCE="$warned" "$MIVO_ROOT/tests/ndk/check_ndk_configure.sh" "$abi" \
    "$work/configure/warning-$abi"
done <<<"$planted"

for abi in "${MIVO_ANDROID_ABIS[@]}"; do
  say "loader rules: $abi"
  "$MIVO_ROOT/tests/android/check_loader_rules.sh" lib "$MIVO_BUILD/android/jniLibs/$abi/libmivoquorvane.so" "$abi"
  tally $? "loader rules: $abi"
done

# The library uses no C++ runtime and includes only C headers, so every STL
# setting an app's Gradle file may hold builds it, and to the same rules.
# c++_shared needs the NDK's libc++_shared.so, which the stand-in lacks.
ndk=$(mivo_ndk_root)
stls=(c++_static none system)
if compgen -G "$ndk/toolchains/llvm/prebuilt/*/sysroot/usr/lib/aarch64-linux-android/libc++_shared.so" >/dev/null; then
  stls+=(c++_shared)
else
  echo "note: ANDROID_STL=c++_shared not tried: this NDK has no libc++_shared.so"
fi
for stl in "${stls[@]}"; do
  say "ANDROID_STL=$stl (arm64-v8a)"
  dir=$work/stl/$stl
  rm -rf "$dir"
  mkdir -p "$work/stl"
  if mivo_ndk_configure "$ndk" arm64-v8a "$dir" "$dir/lib" -DANDROID_STL="$stl" >"$dir.log" 2>&1 &&
    cmake --build "$dir" >>"$dir.log" 2>&1 && ! grep -q 'warning:' "$dir.log"; then
    "$MIVO_ROOT/tests/android/check_loader_rules.sh" lib "$dir/lib/libmivoquorvane.so" arm64-v8a >"$dir.rules" 2>&1
    status=$?
    grep FAIL "$dir.rules"
    tally "$status" "ANDROID_STL=$stl builds, without a warning, a library that passes every loader rule"
  else
    grep -E 'error|warning' "$dir.log" | head -5
    fail "ANDROID_STL=$stl does not build cleanly"
  fi
done

say "loader-rule fixtures"
count_lines "$MIVO_ROOT/tests/android/reject_fixtures.sh" "$work/fixtures"

stage_end
