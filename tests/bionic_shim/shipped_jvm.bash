# shellcheck shell=bash
# Variables (abi, lib, diag_lib, shim, here, emulate) come from run_shipped.sh, helpers from scripts/stage_lib.sh.
# shellcheck disable=SC2154
# Sourced by run_shipped.sh for x86 and x86_64: the host tree's own test
# binaries (build/ABI, built by the stage host-build or host-build-x86, run by
# the stage ABI before this one) against the NDK-built library: the real-VM, end-to-end
# and lab tests, each in the JVM of the ABI's bitness with -Xcheck:jni (a
# JNI warning fails the test), and the lab tests without a VM, which the ARM
# ABIs' harness runs too. Nothing is configured or compiled again: the
# binaries' RUNPATH yields to LD_LIBRARY_PATH (the report's lab test loads
# the diag AAR's library beside the main AAR's, as an app's lib/ABI holds
# them), the VM's java.library.path
# to _JAVA_OPTIONS, and the tests read the library's records in the layout
# of the C library it needs.

dir=$MIVO_BUILD/$abi
suites='/(endpoints-jvm|e2e-java-instance|e2e-java-static|discovery-lab|links-lab|reference-helper-lab|reliability-lab|diag-lab|diag-lab-decimal-comma|lab-without-vm|lab-without-vm-same-subnet|phone-routing-lab)$'

# with_shipped COMMAND... runs COMMAND as this stage runs the tests: the
# NDK build and the shim ahead of what the binaries' RUNPATH and the
# end-to-end tests' -Djava.library.path name (HotSpot reads _JAVA_OPTIONS
# after the command line), and the end-to-end tests told which file they
# must have loaded. The phone routing lab runs x86_64's shipped probe
# through its runner; the shipped x86 probe over the stand-in still prints
# empty lines in place of its summaries, so x86 keeps the host probe there.
with_shipped() {
  local phone_probe=
  [ "$abi" != x86_64 ] || phone_probe=$(printf '%q ' "$here/run_probe.sh" "$abi")
  LD_LIBRARY_PATH="$shim:$(dirname "$lib")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    _JAVA_OPTIONS="-Djava.library.path=$(dirname "$lib")" MIVO_EXPECTED_LIBRARY="$lib" \
    MIVO_PHONE_PROBE="$phone_probe" "$@"
}

say "shipped $abi: the tests of $dir against $lib"
if [ ! -f "$dir/CTestTestfile.cmake" ]; then
  fail "the host tree $dir is built (stage host-build or host-build-x86)"
  stage_end
fi

# The tests must load the NDK builds, and they the shim, not the host build.
# loads_shipped TEST NAME=PATH... passes when TEST loads each library NAME
# from PATH, and libc.so from the shim.
loads_shipped() {
  local test=$1 seen wanted
  shift
  seen=$(ldd "$test") || return 1
  grep -E 'libmivoquorvane|libc\.so ' <<<"$seen"
  for wanted in "$@" "libc.so=$shim/libc.so"; do
    if ! grep -qF "${wanted%%=*} => ${wanted#*=} " <<<"$seen"; then
      echo "not the NDK build over the shim: ${wanted%%=*}"
      return 1
    fi
  done
}
# in_path DIRS COMMAND... runs COMMAND with only DIRS in LD_LIBRARY_PATH.
in_path() {
  local LD_LIBRARY_PATH=$1
  export LD_LIBRARY_PATH
  shift
  "$@"
}
host_test=$dir/tests/jvm/test_endpoints-jvm
check "tests load the NDK build over the shim" \
  with_shipped loads_shipped "$host_test" "libmivoquorvane.so=$lib"
refuses "load check refuses the host build's test as built" "not the NDK build" \
  loads_shipped "$host_test" "libmivoquorvane.so=$lib"
diag_test=$dir/tests/lab/test_diag-lab
check "the report's test loads both shipped libraries over the shim" \
  with_shipped loads_shipped "$diag_test" "libmivoquorvane.so=$lib" "libmivoquorvane-diag.so=$diag_lib"
# The main AAR's folder alone: the report would come from the host build.
main_only=$(dirname "$(find "$shipped" -path "*/jni/$abi/libmivoquorvane.so" | head -1)")
refuses "load check refuses the host build's report beside the shipped library" \
  "not the NDK build over the shim: libmivoquorvane-diag" \
  in_path "$shim:$main_only" loads_shipped "$diag_test" \
  "libmivoquorvane.so=$main_only/libmivoquorvane.so" "libmivoquorvane-diag.so=$diag_lib"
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
if [ "$ran" -lt 12 ]; then
  fail "expected the 12 VM, end-to-end, lab and report tests, ran $ran"
fi
