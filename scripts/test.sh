#!/usr/bin/env bash
# Builds both ABIs and runs the whole test suite on each (x86_64 once more
# with ASan, LSan and UBSan), then the style and static checks. Installs what
# a fresh Debian machine lacks.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

mivo_ensure_deps
say "building x86 and x86_64"
mivo_build_all

passed=0 failed=0
run_ctest() {
  local abi=$1 log
  say "tests for $abi"
  log=$(mktemp)
  if (cd "$MIVO_BUILD/$abi" && ctest --output-on-failure -j "$(nproc)" --timeout 600) | tee "$log"; then :; fi
  local total fails
  total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\2/p' "$log" | tail -1)
  fails=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\1/p' "$log" | tail -1)
  if [ -z "$total" ]; then total=1 fails=1; fi
  passed=$((passed + total - fails)) failed=$((failed + fails))
  rm -f "$log"
}
run_ctest x86
run_ctest x86_64
run_ctest x86_64-asan

say "style and static checks"
if "$MIVO_ROOT/scripts/lint.sh"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

echo "suite: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
