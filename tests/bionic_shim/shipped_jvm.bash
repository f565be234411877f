# shellcheck shell=bash
# Variables (abi, lib, shim, here, emulate) come from run_shipped.sh, helpers from scripts/stage_lib.sh.
# shellcheck disable=SC2154
# Sourced by run_shipped.sh for x86 and x86_64: the host tree's own test
# binaries (build/ABI, built by the stage host-build, run by the stage ABI
# before this one) against the NDK-built library: the real-VM, end-to-end
# and lab tests, each in the JVM of the ABI's bitness with -Xcheck:jni (a
# JNI warning fails the test), and the lab tests without a VM, which the ARM
# ABIs' harness runs too. Nothing is configured or compiled again: the
# binaries' RUNPATH yields to LD_LIBRARY_PATH, the VM's java.library.path
# to _JAVA_OPTIONS, and the tests read the library's records in the layout
# of the C library it needs.

dir=$MIVO_BUILD/$abi
suites='/(endpoints-jvm|e2e-java-instance|e2e-java-static|discovery-lab|links-lab|reference-helper-lab|reliability-lab|lab-without-vm|lab-without-vm-same-subnet)$'

# with_shipped COMMAND... runs COMMAND as this stage runs the tests: the
# NDK build and the shim ahead of what the binaries' RUNPATH and the
# end-to-end tests' -Djava.library.path name (HotSpot reads _JAVA_OPTIONS
# after the command line), and the end-to-end tests told which file they
# must have loaded.
with_shipped() {
  LD_LIBRARY_PATH="$shim:$(dirname "$lib")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    _JAVA_OPTIONS="-Djava.library.path=$(dirname "$lib")" MIVO_EXPECTED_LIBRARY="$lib" "$@"
}

say "shipped $abi: the tests of $dir against $lib"
if [ ! -f "$dir/CTestTestfile.cmake" ]; then
  fail "the host tree $dir is built (stage host-build)"
  stage_end
fi

# The tests must load the NDK build, and it the shim, not the host build.
loads_shipped() {
  local seen
  seen=$(ldd "$1") || return 1
  grep -E 'libmivoquorvane|libc\.so ' <<<"$seen"
  if grep -qF "libmivoquorvane.so => $lib " <<<"$seen" &&
    grep -qF "libc.so => $shim/libc.so " <<<"$seen"; then
    return 0
  fi
  echo "not the NDK build over the shim"
  return 1
}
host_test=$dir/tests/jvm/test_endpoints-jvm
check "tests load the NDK build over the shim" with_shipped loads_shipped "$host_test"
refuses "load check refuses the host build's test as built" "not the NDK build" loads_shipped "$host_test"
# The end-to-end test's own check of what its VM loaded, without the
# stage's path: it must stop before its first discovery.
refuses "end-to-end load check refuses the host build" "FAIL the VM loaded" \
  env MIVO_EXPECTED_LIBRARY="$lib" ctest --test-dir "$dir" --output-on-failure -R '/e2e-java-static$'

# run_ctest JOBS REGEX runs one selection of the tests and counts them.
run_ctest() {
  with_shipped stage_ctest "$dir" -j "$1" -R "$2"
}
before=$(($(record_count ok) + $(record_count fail) + $(record_count notrun)))
# The reliability lab's 20 threads, and the links lab's link that goes down
# and up within one call (whose bounds a loaded machine stretched), run one
# at a time after the rest.
run_ctest 4 "$(sed 's/|links-lab//; s/|reliability-lab//' <<<"$suites")"
run_ctest 1 '/(links-lab|reliability-lab)$'
ran=$(($(record_count ok) + $(record_count fail) + $(record_count notrun) - before))
if [ "$ran" -lt 9 ]; then
  fail "expected the 9 VM, end-to-end and lab tests, ran $ran"
fi
