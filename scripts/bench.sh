#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Benchmarks both builds, x86_64 and x86 (32-bit VM), in the private test
# network. Every row is a ratio of the library to a floor timed in the same
# process, alternated call by call, repeated in separate processes; see
# docs/benchmarks.md. Not part of the tests.
#   scripts/bench.sh [CALLS] [REPEATS]   (default 1000 timed calls a row, 3 repeats)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

calls=${1:-1000}
repeats=${2:-3}
mivo_ensure_deps
say "building"
mivo_build_all >/dev/null

# The raw results stay in the build folder, so that the report can be made
# again: python3 bench/report.py build/bench-results/results.txt docs/benchmarks.md
out=$MIVO_BUILD/bench-results
rm -rf "$out"
mkdir -p "$out"
say "benchmarks in the private network ($calls calls a row, $repeats repeats; several minutes)"
export MIVO_JAVA_HOME_x86 MIVO_JAVA_HOME_x86_64
MIVO_LAB_EXTRA_LINKS=13 MIVO_LAB_BRIDGE_DEVICES=200 "$MIVO_ROOT/tests/netlab/netlab.sh" \
  "$MIVO_ROOT/bench/run_lab.sh" "$MIVO_BUILD" "$out" "$calls" "$repeats"

python3 "$MIVO_ROOT/bench/report.py" "$out/results.txt" "$MIVO_ROOT/docs/benchmarks.md"
