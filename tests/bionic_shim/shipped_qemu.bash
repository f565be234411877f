# shellcheck shell=bash
# Variables (abi, lib, diag_lib, shim, here, emulate) come from run_shipped.sh, helpers from scripts/stage_lib.sh.
# shellcheck disable=SC2154
# Sourced by run_shipped.sh for arm64-v8a and armeabi-v7a: builds the native
# harness (harness/) for glibc on the ABI's architecture (armel for
# armeabi-v7a, whose NDK libraries use the soft-float calling convention),
# and runs under qemu-user, with the NDK-built library opened by dlopen()
# over the shim: the fake-JNIEnv Nth-failure loop and the datagram checks,
# the datagram fuzz corpus replayed, and discoveries in the private network;
# the report library (the diag AAR's, beside the main AAR's) under the same
# Nth-failure loop, in the private network. The report's scenario table
# (diag-lab) needs a real VM, and there is no ARM JVM here.

declare -A toolchain=([arm64-v8a]=linux-aarch64 [armeabi-v7a]=linux-armel)
dir=$MIVO_BUILD/shipped/$abi
mkdir -p "$dir"

# The emulated devices run natively, outside qemu.
device=$(mivo_native_tarq_device) || { fail "the native tarq-device builds"; stage_end; }

say "shipped $abi: harness through cmake/toolchains/${toolchain[$abi]}.cmake"
if ! cmake -S "$here/harness" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$MIVO_ROOT/cmake/toolchains/${toolchain[$abi]}.cmake" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMIVO_JNI_INCLUDE="$MIVO_JAVA_HOME_x86_64/include" -DMIVO_TARQ_DEVICE="$device" \
  >"$dir.configure.log" 2>&1; then
  cat "$dir.configure.log"
  fail "the harness configures"
  stage_end
fi
if ! cmake --build "$dir" -j 4; then
  fail "the harness builds"
  stage_end
fi

emulated=("${emulate[@]}" -E "LD_LIBRARY_PATH=$shim:$(dirname "$lib")" -E "MIVO_SHIPPED_LIBRARY=$lib"
  -E "MIVO_SHIPPED_DIAG_LIBRARY=$diag_lib")

# run_gtest NAME COMMAND... counts each test case of one googletest run,
# from its XML report; a run that leaves no report counts as one failure.
run_gtest() {
  local name=$1 report status=0 failed
  shift
  report=$(mktemp -u).xml
  GTEST_OUTPUT=xml:$report "$@" 2>&1 || status=$?
  if [ "$status" -eq 77 ]; then
    not_run "$name" "no private network here"
    rm -f "$report"
    return
  fi
  failed=$(record_count fail)
  junit_record "$report" "$name"
  rm -f "$report"
  [ "$status" -eq 0 ] || [ "$(record_count fail)" -gt "$failed" ] || fail "$name (exit $status)"
}

say "shipped $abi: fault injection and datagram checks under ${emulate[0]}"
run_gtest "fake-JNIEnv loop and datagram checks" "${emulated[@]}" "$dir/shipped_tests" \
  --gtest_filter=-FaultInjectionInLab.*
check "datagram fuzz corpus replay" "${emulated[@]}" "$dir/shipped_corpus_replay" \
  "$MIVO_ROOT"/fuzz/corpus/datagram/*
say "shipped $abi: discoveries in the private network"
run_gtest "discovery in the private network" \
  "$MIVO_ROOT/tests/netlab/netlab.sh" "${emulated[@]}" "$dir/shipped_discovery"
run_gtest "the report under the fake-JNIEnv loop, in the private network" \
  env MIVO_LAB_BRIDGE_DEVICES=1 "$MIVO_ROOT/tests/netlab/netlab.sh" "${emulated[@]}" \
  "$dir/shipped_tests" --gtest_filter=FaultInjectionInLab.*
