# shellcheck shell=bash
# Variables (abi, lib, shim, here, emulate) come from run_shipped.sh, helpers from scripts/stage_lib.sh.
# shellcheck disable=SC2154
# Sourced by run_shipped.sh for x86 and x86_64: a second configure of the
# host tests with MIVO_TESTED_LIBRARY set to the NDK-built library, then the
# real-VM, end-to-end and lab tests, each in the JVM of the ABI's bitness
# with -Xcheck:jni (a JNI warning fails the test), and the lab tests without
# a VM, which the ARM ABIs' harness runs too.

declare -A toolchain=([x86]=linux-i686 [x86_64]=linux-x86_64)
java_home_var=MIVO_JAVA_HOME_$abi
dir=$MIVO_BUILD/shipped/$abi
mkdir -p "$dir"
suites='/(endpoints-jvm|e2e-java-instance|e2e-java-static|discovery-lab|links-lab|reference-helper-lab|reliability-lab|lab-without-vm|lab-without-vm-same-subnet)$'
targets=(test_endpoints-jvm test_discovery-lab test_links-lab test_reference-helper-lab
  test_reliability-lab test_lab-without-vm e2e_instance_classes e2e_static_classes
  reference_java_classes tarq-device)

say "shipped $abi: tests against $lib"
if ! cmake -S "$MIVO_ROOT" -B "$dir" -G Ninja -DMIVO_ABI="$abi" \
  -DCMAKE_TOOLCHAIN_FILE="$MIVO_ROOT/cmake/toolchains/${toolchain[$abi]}.cmake" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMIVO_JAVA_HOME="${!java_home_var}" -DMIVO_TESTED_LIBRARY="$lib" \
  -DMIVO_BIONIC_SHIM_DIR="$shim" >"$dir.configure.log" 2>&1; then
  cat "$dir.configure.log"
  fail "the tests configure against the NDK build"
  stage_end
fi
if ! cmake --build "$dir" -j 4 --target "${targets[@]}"; then
  fail "the tests build against the NDK build"
  stage_end
fi

# The tests must load the NDK build, and it the shim, not the host build.
loads_shipped() {
  local seen
  seen=$(LD_LIBRARY_PATH=$shim ldd "$1") || return 1
  grep -E 'libmivoquorvane|libc\.so ' <<<"$seen"
  if grep -qF "libmivoquorvane.so => $lib " <<<"$seen" &&
    grep -qF "libc.so => $shim/libc.so " <<<"$seen"; then
    return 0
  fi
  echo "not the NDK build over the shim"
  return 1
}
check "tests load the NDK build over the shim" loads_shipped "$dir/tests/jvm/test_endpoints-jvm"
host_test=$MIVO_BUILD/$abi/tests/jvm/test_endpoints-jvm
if [ -x "$host_test" ]; then
  refuses "load check refuses the host build's test" "not the NDK build" loads_shipped "$host_test"
fi

# run_ctest JOBS REGEX runs one selection of the tests and counts them.
run_ctest() {
  LD_LIBRARY_PATH="$shim${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" stage_ctest "$dir" -j "$1" -R "$2"
}
before=$((stage_passed + stage_failed + stage_not_run))
# The reliability lab's 20 threads, and the links lab's link that goes down
# and up within one call (whose bounds a loaded machine stretched), run one
# at a time after the rest.
run_ctest 4 "$(sed 's/|links-lab//; s/|reliability-lab//' <<<"$suites")"
run_ctest 1 '/(links-lab|reliability-lab)$'
ran=$((stage_passed + stage_failed + stage_not_run - before))
if [ "$ran" -lt 9 ]; then
  fail "expected the 9 VM, end-to-end and lab tests, ran $ran"
fi
