#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds both host ABIs and runs the whole test suite on each (x86_64 once
# more with ASan, LSan and UBSan), then every further stage, then the style
# and static checks. Installs what a fresh Debian machine lacks. Ends with
# `suite: N passed, N failed (...)`, the counts of every run named in the
# parentheses.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

mivo_ensure_deps
say "building x86 and x86_64"
mivo_build_all

passed=0 failed=0 runs=()
# count_run NAME PASSED FAILED adds one named run to the suite line.
count_run() {
  passed=$((passed + $2)) failed=$((failed + $3))
  runs+=("$1 $2/$(($2 + $3))")
}

# run_ctest NAME BUILD_DIR runs one CTest tree.
run_ctest() {
  local name=$1 dir=$2 log total fails skipped
  say "tests: $name"
  log=$(mktemp)
  if (cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 600) | tee "$log"; then :; fi
  total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\2/p' "$log" | tail -1)
  fails=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\1/p' "$log" | tail -1)
  if [ -z "$total" ]; then total=1 fails=1; fi
  # A skipped test (ctest lists it as "(Skipped)") neither passed nor failed.
  skipped=$(grep -cE ' - .* \(Skipped\)$' "$log" || true)
  count_run "$name" $((total - fails - skipped)) "$fails"
  rm -f "$log"
}

# run_stage NAME COMMAND... runs a stage script. A stage that ends its output
# with `stage: N passed, M failed` is counted so; otherwise it counts as one
# test, passed when it exits 0. A stage that exits 0 after printing
# `stage: skipped: WHY` counts as nothing, and the reason is shown.
run_stage() {
  local name=$1 log status=0 line p f start=$SECONDS
  shift
  say "tests: $name"
  log=$(mktemp)
  "$@" 2>&1 | tee "$log" || status=$?
  say "$name took $((SECONDS - start)) s"
  line=$(grep -E '^stage: ' "$log" | tail -1 || true)
  rm -f "$log"
  if [[ $line =~ ^stage:\ skipped ]] && [ "$status" -eq 0 ]; then
    runs+=("$name skipped")
  elif [[ $line =~ ^stage:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
    p=${BASH_REMATCH[1]} f=${BASH_REMATCH[2]}
    [ "$status" -eq 0 ] || [ "$f" -gt 0 ] || f=1
    count_run "$name" "$p" "$f"
  elif [ "$status" -eq 0 ]; then
    count_run "$name" 1 0
  else
    count_run "$name" 0 1
  fi
}

run_ctest x86 "$MIVO_BUILD/x86"
run_ctest x86_64 "$MIVO_BUILD/x86_64"
run_ctest x86_64-asan "$MIVO_BUILD/x86_64-asan"

# Further stages, each in its own script under scripts/stages/.
for stage in "$MIVO_ROOT"/scripts/stages/*.sh; do
  [ -e "$stage" ] || continue
  run_stage "$(basename "$stage" .sh)" bash "$stage"
done

run_stage lint "$MIVO_ROOT/scripts/lint.sh"

summary=$(IFS=,; echo "${runs[*]}" | sed 's/,/, /g')
echo "suite: $passed passed, $failed failed ($summary)"
[ "$failed" -eq 0 ]
