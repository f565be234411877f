#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# run_shipped.sh ABI
# Runs the suites against what apps ship for ABI, as it ships: the libraries
# of the AARs in $MIVO_BUILD/dist (jni/ABI, unpacked beside each other as an
# APK holds them) and the probe tarq-probe-ABI, loaded into a glibc process
# over the bionic stand-in libc.so of this folder. First every shipped ELF
# of the ABI is held to what the stand-in defines (check_imports.sh). x86
# and x86_64 run the real-VM, end-to-end and lab tests in the JVM of their
# bitness; arm64-v8a and armeabi-v7a run the native harness under qemu-user.
# A stage of scripts/test.sh (scripts/stage_lib.sh), after the stage dist:
# skipped without an NDK.
#
# What passes here is the compiled code's own logic and its ABI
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
shim=$MIVO_BUILD/bionic_shim/$abi
ndk=$(mivo_ndk_root)
shipped=$MIVO_BUILD/as-shipped/$abi

say "shipped $abi: what $MIVO_BUILD/dist ships for $abi"
if ! "$here/unpack_shipped.py" "$abi" "$MIVO_BUILD/dist" "$shipped"; then
  fail "the release in $MIVO_BUILD/dist (stage dist) holds $abi"
  stage_end
fi
lib=$shipped/lib/libmivoquorvane.so
diag_lib=$shipped/lib/libmivoquorvane-diag.so
probe=$shipped/tarq-probe-$abi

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
check "shim addrinfo and signal round trips" "${emulate[@]}" "$shim/test_shim" "$shim/libc.so"
if [ ${#emulate[@]} -eq 0 ]; then
  # The leak check itself must see a list that is never freed.
  refuses "shim leak check sees an unfreed list" "detected memory leaks" \
    "$shim/test_shim" "$shim/libc.so" --skip-free
fi

# Every ELF that ships for the ABI, against the shim and the shipped
# libraries beside it.
elves=0
while IFS= read -r -d '' elf; do
  elves=$((elves + 1))
  "$here/check_imports.sh" "$elf" "$shim/libc.so" "$lib"
  tally $? "imports of ${elf#"$shipped"/} are in the shim"
done < <("$here/unpack_shipped.py" --list "$shipped")
[ "$elves" -ge 3 ] || fail "expected the library, the report and the probe, found $elves ELF files"

# A stand-in that lacks one import the report needs (as the stand-in once
# lacked getsockname) fails the check by name.
lacking=$shim/fixture-lacks-getsockname
if sed 's/ getsockname;//' "$here/libc.map" >"$shim/lacks-getsockname.map" &&
  "$here/build.sh" "$abi" "$lacking" "$shim/lacks-getsockname.map"; then
  refuses "import check refuses a shim that lacks getsockname" "lacks: getsockname@LIBC" \
    "$here/check_imports.sh" "$diag_lib" "$lacking/libc.so" "$lib"
else
  fail "the shim without getsockname builds"
fi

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
# The probe lab's scenarios that every build must pass, against the phone
# probe as it ships (run_probe.sh), its texts compared with the host's probe.
say "shipped $abi: the probe scenarios against tarq-probe-$abi"
device=$(mivo_native_tarq_device) || fail "the native tarq-device builds"
host_probe=$MIVO_BUILD/x86_64/tools/tarq-probe/tarq-probe
lab=(env MIVO_LAB_BRIDGE_DEVICES=2 MIVO_SHIPPED_PROBE="$probe")
[ ${#emulate[@]} -eq 0 ] || lab+=(MIVO_UNDER_EMULATOR=1)
lab+=("$MIVO_ROOT/tests/netlab/netlab.sh" python3 "$MIVO_ROOT/tests/probe/test_probe_lab.py"
  --build "$host_probe" "$device" "$here/run_probe.sh" "$abi")
if [ ! -x "$host_probe" ]; then
  fail "the host's probe $host_probe is built (stage host-build)"
elif "$MIVO_ROOT/tests/netlab/netlab.sh" true >/dev/null 2>&1 || [ $? -ne 77 ]; then
  # In three parts at once, each in a lab of its own, as CTest runs the
  # host's: the scenarios mostly wait for their rounds.
  parts=3 logs=$(mktemp -d)
  for part in $(seq "$parts"); do
    (
      status=0
      MIVO_PROBE_LAB_SHARD=$part/$parts "${lab[@]}" >"$logs/$part" 2>&1 || status=$?
      echo "$status" >"$logs/$part.status"
    ) &
  done
  wait
  for part in $(seq "$parts"); do
    count_lines sh -c 'cat "$1"; exit "$(cat "$1.status")"' part "$logs/$part"
  done
  rm -rf "$logs"
  # The lab's own negative case: a scenario that expects another verdict.
  refuses "probe scenarios refuse a wrong expected verdict" \
    "FAIL: a device behaviour, round by round: --before byte10" \
    env MIVO_PROBE_LAB_PLANT=wrong-verdict "${lab[@]}"
else
  not_run "the probe scenarios against tarq-probe-$abi" "no private network here"
fi
say "shipped $abi: $((SECONDS - start)) s"
stage_end
