# SPDX-License-Identifier: Apache-2.0
# What every stage of scripts/test.sh counts with: one passed, failed and
# not-run tally, the lines the runner reads, and the one reading of CTest's
# results. A stage script sources this (it sources scripts/lib.sh too) and
# ends with stage_end.
#
# What a stage prints:
#   ok: WHAT / FAIL: WHAT        one check
#   not run: WHAT: WHY           a check that could not run here, and why
#   stage: skipped: WHY          the whole stage could not run (it exits 0)
#   stage: N passed, M failed, K not run
# What the runner reads is the stage's record (MIVO_STAGE_RECORD), not
# those lines: one line a check, `ok|fail|notrun|skipped<TAB>WHAT<TAB>WHY`,
# which every checker the stage runs appends to (shell checkers through
# the helpers below, the unittest checkers through
# tests/support/unittest_report.py, CTest through its JUnit report).
# shellcheck shell=bash

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

stage_passed=0 stage_failed=0 stage_not_run=0
if [ -z "${MIVO_STAGE_RECORD:-}" ]; then
  MIVO_STAGE_RECORD=$(mktemp)
  # shellcheck disable=SC2064 # the file is this shell's, named now
  trap "rm -f '$MIVO_STAGE_RECORD'" EXIT
fi
export MIVO_STAGE_RECORD

# record OUTCOME WHAT [WHY] appends one line to the stage's record.
record() {
  local what=${2//$'\t'/ } why=${3:-}
  printf '%s\t%s\t%s\n' "$1" "${what//$'\n'/ }" "${why//$'\n'/ }" >>"$MIVO_STAGE_RECORD"
}
pass() { stage_passed=$((stage_passed + 1)); record ok "$*"; echo "ok: $*"; }
fail() { stage_failed=$((stage_failed + 1)); record fail "$*"; echo "FAIL: $*"; }
# not_run WHAT WHY: a check that this machine cannot make, with the reason
# that the suite line repeats.
not_run() { stage_not_run=$((stage_not_run + 1)); record notrun "$1" "$2"; echo "not run: $1: $2"; }
# tally STATUS WHAT counts one outcome by its exit status.
tally() { if [ "$1" -eq 0 ]; then pass "$2"; else fail "$2"; fi; }
# not COMMAND... succeeds when COMMAND fails: for what a check must refuse.
not() { ! "$@"; }
# record_count OUTCOME: how many checks of the record have that outcome.
record_count() { grep -c "^$1"$'\t' "$MIVO_STAGE_RECORD" || true; }

# aside COMMAND... runs COMMAND with a record of its own, thrown away: the
# checks inside a command that one check counts (and the fixtures a check
# must see refused) are not the stage's.
aside() {
  local MIVO_STAGE_RECORD status=0
  MIVO_STAGE_RECORD=$(mktemp)
  export MIVO_STAGE_RECORD
  "$@" || status=$?
  rm -f "$MIVO_STAGE_RECORD"
  return $status
}

# check NAME COMMAND... counts one check, passed when COMMAND exits 0; a
# failure shows the end of what COMMAND said.
check() {
  local name=$1 log
  shift
  if log=$(aside "$@" 2>&1); then pass "$name"; else fail "$name"; echo "$log" | tail -20; fi
}

# refuses NAME PATTERN COMMAND... counts one negative check: COMMAND must
# fail, and say PATTERN. The line that says it is shown as `refused: ...`,
# so that a fixture rightly refused prints no line of its own that starts
# with FAIL.
refuses() {
  local name=$1 pattern=$2 out
  shift 2
  if out=$(aside "$@" 2>&1); then
    echo "$out"
    fail "$name (accepted)"
  elif grep -qE "$pattern" <<<"$out"; then
    pass "$name (refused: $(grep -E "$pattern" <<<"$out" | head -1 | sed -E 's/^FAIL( \([^)]*\))?: //'))"
  else
    echo "$out"
    fail "$name (failed without '$pattern')"
  fi
}

# count_lines COMMAND... runs a checker whose checks add to the stage's
# record themselves (a shell checker through these helpers, a unittest one
# through its report), and counts one failure more if it fails without
# recording one.
count_lines() {
  local status=0 passed failed counted_passed=$stage_passed counted_failed=$stage_failed
  passed=$(record_count ok) failed=$(record_count fail)
  "$@" 2>&1 || status=$?
  # What the command recorded, whether it ran here (a function, which
  # counted it already) or in a process of its own.
  passed=$(($(record_count ok) - passed)) failed=$(($(record_count fail) - failed))
  stage_passed=$((counted_passed + passed)) stage_failed=$((counted_failed + failed))
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    fail "$* (exit $status, with no failed check of its own)"
  elif [ "$status" -eq 0 ] && [ $((passed + failed)) -eq 0 ]; then
    pass "$*"
  fi
}

# stage_skip WHY ends a stage that cannot run here at all.
stage_skip() {
  record skipped "" "$*"
  echo "stage: skipped: $*"
  exit 0
}

# stage_end prints the stage's counts, read from its record, and exits
# non-zero on a failure.
stage_end() {
  local passed failed not_run
  passed=$(record_count ok) failed=$(record_count fail) not_run=$(record_count notrun)
  echo "stage: $passed passed, $failed failed, $not_run not run"
  [ "$failed" -eq 0 ]
  exit
}

# ---- CTest ----------------------------------------------------------------

# junit_record REPORT [PREFIX] adds a JUnit XML report (CTest's
# --output-junit, GoogleTest's --gtest_output=xml) to the stage's record,
# each test case one check, named PREFIX: NAME when a PREFIX is given. A
# case reported as not run, disabled or skipped is not run, with the reason
# its own output gave (its last line that says "not run here:", "skipped:"
# or "cannot"), and printed so. A test that runs ctest in its own tree
# rewrites Testing/Temporary/LastTest.log meanwhile, so that log is no
# record of the run; a report that cannot be read, or holds no case, is one
# failure.
junit_record() {
  python3 - "$1" "${2:-}" "$MIVO_STAGE_RECORD" <<'PY'
import re, sys
import xml.etree.ElementTree as ElementTree
report, prefix, record = sys.argv[1], sys.argv[2], sys.argv[3]
try:
    cases = list(ElementTree.parse(report).iter("testcase"))
except (OSError, ElementTree.ParseError) as e:
    cases, broken = [], f"{prefix or 'CTest'}: no readable report: {e}"
else:
    broken = "" if cases else f"{prefix or 'CTest'}: the report holds no test"
lines = []
for case in cases:
    name = case.get("name")
    if prefix:
        name = f"{prefix}: {case.get('classname')}.{name}"
    status = case.get("status")
    skipped = status in ("notrun", "disabled") or case.get("result") == "skipped" or \
        case.find("skipped") is not None
    if skipped:
        reason = ""
        for line in (case.findtext("system-out") or "").splitlines():
            if re.search(r"not run here:|skipped:|cannot", line):
                reason = re.sub(r".*(not run here|skipped): *", "", line).strip()
        said = case.find("skipped")
        said = [line for line in (said.get("message", "") if said is not None else "").splitlines()
                if line.strip() and line.strip() != "Skipped" and not re.match(r"^\S+:\d+$", line)]
        reason = reason or (said[-1].strip() if said else "") or \
            ("disabled" if status == "disabled" else "skipped (its output gives no reason)")
        reason = re.sub(r"^.*(not run here|skipped): *", "", reason)
        print(f"not run: {name}: {reason}")
        lines.append(("notrun", name, reason))
    elif status == "fail" or case.find("failure") is not None or case.find("error") is not None:
        lines.append(("fail", name, ""))
    else:
        lines.append(("ok", name, ""))
if broken:
    print(f"FAIL: {broken}")
    lines.append(("fail", broken, ""))
with open(record, "a") as f:
    f.writelines("\t".join(" ".join(x.split()) for x in line) + "\n" for line in lines)
PY
}

# stage_ctest BUILD_DIR CTEST_ARGS... runs one CTest tree and adds its tests
# to the stage's record.
stage_ctest() {
  local dir=$1 junit
  shift
  junit=$(mktemp)
  # CTest's report counts its tests; the checkers inside them add nothing.
  (cd "$dir" && env -u MIVO_STAGE_RECORD ctest --output-on-failure --timeout 600 \
    --output-junit "$junit" "$@") 2>&1 || true
  junit_record "$junit"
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
