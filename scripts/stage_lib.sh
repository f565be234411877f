# SPDX-License-Identifier: Apache-2.0
# What every stage of scripts/test.sh counts with: one passed, failed and
# not-run tally, the lines the runner reads, and the one reading of CTest's
# results. A stage script sources this (it sources scripts/lib.sh too) and
# ends with stage_end.
#
# What a stage prints, and the runner reads:
#   ok: WHAT / FAIL: WHAT        one check
#   not run: WHAT: WHY           a check that could not run here, and why
#   stage: skipped: WHY          the whole stage could not run (it exits 0)
#   stage: N passed, M failed, K not run
# shellcheck shell=bash

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

stage_passed=0 stage_failed=0 stage_not_run=0

pass() { stage_passed=$((stage_passed + 1)); echo "ok: $*"; }
fail() { stage_failed=$((stage_failed + 1)); echo "FAIL: $*"; }
# not_run WHAT WHY: a check that this machine cannot make, with the reason
# that the suite line repeats.
not_run() { stage_not_run=$((stage_not_run + 1)); echo "not run: $1: $2"; }
# tally STATUS WHAT counts one outcome by its exit status.
tally() { if [ "$1" -eq 0 ]; then pass "$2"; else fail "$2"; fi; }
# not COMMAND... succeeds when COMMAND fails: for what a check must refuse.
not() { ! "$@"; }

# check NAME COMMAND... counts one check, passed when COMMAND exits 0; a
# failure shows the end of what COMMAND said.
check() {
  local name=$1 log
  shift
  if log=$("$@" 2>&1); then pass "$name"; else fail "$name"; echo "$log" | tail -20; fi
}

# refuses NAME PATTERN COMMAND... counts one negative check: COMMAND must
# fail, and say PATTERN.
refuses() {
  local name=$1 pattern=$2 out
  shift 2
  if out=$("$@" 2>&1); then
    echo "$out"
    fail "$name (accepted)"
  elif grep -qE "$pattern" <<<"$out"; then
    pass "$name (refused: $(grep -E "$pattern" <<<"$out" | head -1))"
  else
    echo "$out"
    fail "$name (failed without '$pattern')"
  fi
}

# count_lines COMMAND... counts each `ok:` and `FAIL:` line that COMMAND
# prints, and one failure more if it fails without printing one.
count_lines() {
  local out status=0 ok bad
  out=$("$@" 2>&1) || status=$?
  echo "$out"
  ok=$(grep -c '^ok: ' <<<"$out")
  bad=$(grep -c '^FAIL: ' <<<"$out")
  [ "$status" -eq 0 ] || [ "$bad" -gt 0 ] || bad=1
  stage_passed=$((stage_passed + ok)) stage_failed=$((stage_failed + bad))
}

# stage_skip WHY ends a stage that cannot run here at all.
stage_skip() {
  echo "stage: skipped: $*"
  exit 0
}

# stage_end prints the stage's counts and exits non-zero on a failure.
stage_end() {
  echo "stage: $stage_passed passed, $stage_failed failed, $stage_not_run not run"
  [ "$stage_failed" -eq 0 ]
  exit
}

# ---- CTest ----------------------------------------------------------------

# ctest_reasons JUNIT NAME...: for each named test, a `not run:` line with
# the reason its own output gave: its last line that says "not run here:",
# "skipped:" or "cannot", read from the JUnit report of this run (a test
# that runs ctest in its own tree rewrites Testing/Temporary/LastTest.log
# meanwhile, so that log is no record of the run).
ctest_reasons() {
  python3 - "$@" <<'PY'
import re, sys
import xml.etree.ElementTree as ElementTree
report, names = sys.argv[1], sys.argv[2:]
output = {}
try:
    for case in ElementTree.parse(report).iter("testcase"):
        output[case.get("name")] = case.findtext("system-out") or ""
except (OSError, ElementTree.ParseError):
    pass
for name in names:
    reason = ""
    for line in output.get(name, "").splitlines():
        if re.search(r"not run here:|skipped:|cannot", line):
            reason = re.sub(r".*(not run here|skipped): *", "", line).strip()
    print(f"not run: {name}: {reason or 'skipped (its output gives no reason)'}")
PY
}

# stage_ctest BUILD_DIR CTEST_ARGS... runs one CTest tree and adds its tests
# to the stage's tally: a test CTest lists as Skipped or Disabled is not run
# (with its reason), never passed; a run without CTest's summary is one
# failure.
stage_ctest() {
  local dir=$1 log junit total fails skipped=()
  shift
  log=$(mktemp)
  junit=$(mktemp)
  (cd "$dir" && ctest --output-on-failure --timeout 600 --output-junit "$junit" "$@") 2>&1 |
    tee "$log" || true
  total=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)/\2/p' "$log" | tail -1)
  fails=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)/\1/p' "$log" | tail -1)
  mapfile -t skipped < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (\(Skipped\|Disabled\))$/\1/p' "$log")
  rm -f "$log"
  if [ -z "$total" ]; then
    rm -f "$junit"
    fail "ctest in $dir: no summary"
    return
  fi
  stage_passed=$((stage_passed + total - fails - ${#skipped[@]}))
  stage_failed=$((stage_failed + fails))
  if [ "${#skipped[@]}" -gt 0 ]; then
    stage_not_run=$((stage_not_run + ${#skipped[@]}))
    ctest_reasons "$junit" "${skipped[@]}"
  fi
  rm -f "$junit"
}

# ---- ARM under qemu-user ----------------------------------------------------

# mivo_yielding_build DIR builds a tree that no stage waits for at a lower
# CPU priority: on a machine with few cores the host build, which most
# stages wait for, gets the processors first, and this one what is left.
# Only the build yields; its tests run at the usual priority.
mivo_yielding_build() {
  nice -n 10 cmake --build "$1" -j "$(nproc)"
}

# mivo_qemu_stage ARCH [asan]: cross-builds the native suites for ARCH
# (aarch64 or armhf) into $MIVO_BUILD/ARCH, or with ASan and UBSan into
# $MIVO_BUILD/ARCH-asan, with clang over Debian's cross sysroot, and runs
# them under qemu-user.
mivo_qemu_stage() {
  local arch=$1 kind=${2:-} triple qemu dir start built
  case "$arch" in
    aarch64) triple=aarch64-linux-gnu qemu=qemu-aarch64 ;;
    armhf) triple=arm-linux-gnueabihf qemu=qemu-arm ;;
    *) stage_skip "no such ARM target: $arch" ;;
  esac
  if ! command -v "$qemu" >/dev/null || [ ! -e "/usr/$triple/lib/libstdc++.so.6" ]; then
    stage_skip "$qemu or the $triple sysroot is missing"
  fi
  dir=$MIVO_BUILD/$arch${kind:+-$kind} start=$SECONDS
  local extra=() device
  [ "$kind" != asan ] || extra=(-DMIVO_SANITIZE=ON)
  if ! device=$(mivo_native_tarq_device); then
    fail "the native tarq-device for the $arch trees builds"
    stage_end
  fi
  extra+=(-DMIVO_NATIVE_TARQ_DEVICE="$device")
  if ! cmake -S "$MIVO_ROOT" -B "$dir" -G Ninja -DMIVO_ABI="$arch" \
    -DCMAKE_TOOLCHAIN_FILE="$MIVO_ROOT/cmake/toolchains/linux-$arch.cmake" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMIVO_JAVA_HOME="$MIVO_JAVA_HOME_x86_64" -DMIVO_WITH_JVM=OFF "${extra[@]}" >/dev/null ||
    ! mivo_yielding_build "$dir"; then
    fail "$(basename "$dir") builds"
    stage_end
  fi
  built=$SECONDS
  stage_ctest "$dir" -j 4
  echo "$(basename "$dir") under $qemu: built in $((built - start)) s, ran in $((SECONDS - built)) s"
  echo "left out on $arch:"
  sed 's/^/  /' "$dir/left-out.txt" 2>/dev/null || true
  [ "$kind" != asan ] ||
    echo "  LeakSanitizer (ASan's other checks run): qemu-user refuses the clone() of its tracer, and has no ptrace"
  stage_end
}
