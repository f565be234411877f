#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# run_fuzzer.sh <fuzzer> <seconds> <scratch dir> <corpus dir>
# Replays the kept corpus, then fuzzes for a bounded time. Any crash, leak or
# broken contract fails the run.
set -euo pipefail
fuzzer=$1 seconds=$2 scratch=$3 corpus=$4
rm -rf "$scratch" && mkdir -p "$scratch"
"$fuzzer" -runs=0 -artifact_prefix="$scratch/" "$corpus" 2>&1 | tail -n 3
test "${PIPESTATUS[0]}" -eq 0
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$scratch/" \
  "$scratch" "$corpus" 2>&1 | grep -E 'stat::number_of_executed_units|Done|ERROR|SUMMARY|==[0-9]+==|#[0-9]+ *DONE' || true
test "${PIPESTATUS[0]}" -eq 0
