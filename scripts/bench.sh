#!/usr/bin/env bash
# Benchmarks a discovery against a raw UDP round trip and against the same
# exchange in pure Java, in the private test network with a device that
# answers at once. Prints one table of medians and p90s, and the ratios, and
# writes both to docs/benchmarks.md. Not part of the tests.
#   scripts/bench.sh [CALLS]   (default 1000 timed calls a row, after a warm-up)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

calls=${1:-1000}
mivo_ensure_deps
say "building"
mivo_build_all >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
build=$MIVO_BUILD/x86_64

say "checks (Google Benchmark)"
"$build/bench/bench_checks" --benchmark_format=json --benchmark_min_time=0.2 \
  >"$out/checks.json" 2>/dev/null

say "discovery rows, in the private network ($calls calls a row)"
export MIVO_BENCH_BUILD=$build MIVO_BENCH_CALLS=$calls MIVO_BENCH_OUT=$out
export MIVO_BENCH_JAVA=$MIVO_JAVA_HOME_x86_64/bin/java MIVO_BENCH_LIBS=$MIVO_BUILD/jniLibs/x86_64
MIVO_LAB_EXTRA_LINKS=13 MIVO_LAB_BRIDGE_DEVICES=1 "$MIVO_ROOT/tests/netlab/netlab.sh" bash -c '
  set -euo pipefail
  # Timed as an app runs: without -Xcheck:jni, which the tests always use.
  MIVO_TEST_CHECK_JNI=0 "$MIVO_BENCH_BUILD/bench/bench_discovery" "$MIVO_BENCH_CALLS" \
    > "$MIVO_BENCH_OUT/native.txt"
  "$MIVO_BENCH_BUILD/bench/bench_receive" 300 > "$MIVO_BENCH_OUT/receive.txt"
  ip netns exec dev1 "$MIVO_BENCH_BUILD/tools/tarq-device/tarq-device" --id bench \
    --lifetime-ms 600000 > /dev/null &
  sleep 0.3
  "$MIVO_BENCH_JAVA" --add-opens=java.base/java.net=ALL-UNNAMED -XX:+UseSerialGC \
    -Djava.library.path="$MIVO_BENCH_LIBS" -cp "$MIVO_BENCH_BUILD/bench/java" \
    com.kavro.quorvane.bench.JavaBench "$MIVO_BENCH_CALLS" 300 > "$MIVO_BENCH_OUT/java.txt"
'

python3 "$MIVO_ROOT/bench/report.py" "$out" "$MIVO_ROOT/docs/benchmarks.md"
