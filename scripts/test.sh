#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole test suite: the stages of the table below, each started as soon
# as the stages it waits for have ended, several at once. Each stage's log is
# printed whole when it ends, in table order, with the time it took. Ends
# with `suite: N passed, N failed (...)`, the counts of every stage named in
# the parentheses, then each reason a check could not run here, once, with
# the checks and the stages it applies to. The counts are read from each
# stage's record (scripts/stage_lib.sh), not from its log.
#
#   scripts/test.sh               every stage
#   scripts/test.sh NAME...       those stages alone (what they wait for is
#                                 taken as done: run it first once)
#   scripts/test.sh --list        the table
#
# MIVO_STAGE_JOBS caps how many stages run at once (all that are ready, by
# default).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

# ---- The stages -------------------------------------------------------------
# One row a stage, in the order the logs are printed: name | the stages it
# waits for | what it needs | when it is skipped | the command, which runs in
# bash with scripts/stage_lib.sh sourced. Adding a stage is one row here; a
# stage script ends with stage_end (see scripts/stages/README.md).
# The stages that waits name:
#  - host-build makes build/x86_64, which most stages use; host-build-x86
#    then makes build/x86, and host-build-asan build/x86_64-asan (both copy
#    the x86_64 tree's Java classes), one after the other, so that each
#    tree's CTest run starts as soon as its tree and the run before it are
#    done, while the next tree compiles;
#  - android cleans and rebuilds build/android, which dist builds the
#    release from;
#  - the shipped stages run what build/dist ships, so each waits for dist;
#  - shipped-x86 and shipped-x86_64 run the test binaries of build/x86 and
#    build/x86_64 with CTest there, so each waits for that tree's own run;
#  - android-tools and dist build the phone's tools in build/android-tools;
#  - dist writes build/dist, which package and docs read (package builds
#    one more release from scratch, in a copy of the checkout);
#  - docs runs the demo, which finds the device from the 32-bit JVM with
#    build/x86's library too;
#  - the host trees' CTest runs take turns, x86_64 first: each runs as many
#    tests at once as there are cores, and their lab tests keep time (on 2
#    cores, three at once starved the signal storm of test_discovery_lab.cpp).
MIVO_STAGES=(
  "host-build   |                 | clang, amd64 JDK    | never                     | host_build x86_64"
  "host-build-x86  | host-build   | clang, i386 JDK     | never                     | host_build x86"
  "host-build-asan | host-build-x86 | clang, amd64 JDK  | never                     | host_build x86_64-asan"
  "x86_64       | host-build      | amd64 JDK           | never                     | host_ctest x86_64"
  "x86          | x86_64,host-build-x86 | i386 JDK      | never                     | host_ctest x86"
  "x86_64-asan  | x86,host-build-asan | amd64 JDK       | never                     | host_ctest x86_64-asan"
  "qemu-aarch64      |            | qemu-user, sysroot  | no qemu-aarch64 or sysroot | mivo_qemu_stage aarch64"
  "qemu-aarch64-asan |            | qemu-user, sysroot  | no qemu-aarch64 or sysroot | mivo_qemu_stage aarch64 asan"
  "qemu-armhf        |            | qemu-user, sysroot  | no qemu-arm or sysroot    | mivo_qemu_stage armhf"
  "qemu-armhf-asan   |            | qemu-user, sysroot  | no qemu-arm or sysroot    | mivo_qemu_stage armhf asan"
  "android      |                 | NDK                 | no NDK                    | stage_script android"
  "android-tools| host-build      | NDK                 | no NDK                    | stage_script android-tools"
  "kotlin       | host-build      | kotlinc, amd64 JDK  | no kotlinc                | stage_script kotlin"
  "shipped-arm64-v8a   | dist     | NDK, qemu-user      | no NDK                    | shipped arm64-v8a"
  "shipped-armeabi-v7a | dist     | NDK, qemu-user      | no NDK                    | shipped armeabi-v7a"
  "shipped-x86  | dist,x86        | NDK, i386 JDK       | no NDK                    | shipped x86"
  "shipped-x86_64 | dist,x86_64   | NDK, amd64 JDK      | no NDK                    | shipped x86_64"
  "dist         | android,android-tools | NDK, JDK      | no NDK                    | dist"
  "package      | dist            | NDK, JDK, Maven, Gradle, ProGuard | no NDK     | stage_script package"
  "docs         | host-build,host-build-x86,dist | amd64 JDK, kotlinc, netlab | no x86_64 host build | stage_script docs"
  "lint         | host-build      | clang-format, clang-tidy | never                | stage_script lint"
)

# The commands of the table.
# logged_step LOG WHAT SHOW COMMAND... runs COMMAND into LOG and counts it as
# WHAT: all of LOG when SHOW is "all" and it passed, its end when it failed.
logged_step() {
  local log=$1 what=$2 show=$3
  shift 3
  mkdir -p "$(dirname "$log")"
  if "$@" >"$log" 2>&1; then
    [ "$show" != all ] || cat "$log"
    pass "$what"
  else
    tail -40 "$log"
    fail "$what"
  fi
}
# host_build TREE builds that tree of the superbuild.
host_build() {
  logged_step "$MIVO_BUILD/host-build-$1.log" "build/$1 built" end mivo_build_all "$1"
  stage_end
}
host_ctest() {
  stage_ctest "$MIVO_BUILD/$1" -j "$(nproc)"
  stage_end
}
stage_script() {
  if [ "$1" = lint ]; then exec bash "$MIVO_ROOT/scripts/lint.sh"; fi
  exec bash "$MIVO_ROOT/scripts/stages/$1.sh"
}
shipped() { exec bash "$MIVO_ROOT/tests/bionic_shim/run_shipped.sh" "$1"; }
dist() {
  mivo_ndk_root >/dev/null 2>&1 || stage_skip "no NDK (ANDROID_NDK_HOME unset and no ../shared/ndk)"
  logged_step "$MIVO_BUILD/dist.log" "dist.sh writes build/dist" all "$MIVO_ROOT/scripts/dist.sh"
  stage_end
}

# ---- The runner -------------------------------------------------------------

declare -a names=()
declare -A after=() needs=() skipped_when=() command=()
# field ROW N prints column N of one table row, trimmed.
field() { awk -F'|' -v n="$2" '{ gsub(/^[ \t]+|[ \t]+$/, "", $n); print $n }' <<<"$1"; }
read_table() {
  local row name
  for row in "${MIVO_STAGES[@]}"; do
    name=$(field "$row" 1)
    names+=("$name")
    after[$name]=$(field "$row" 2 | tr ',' ' ')
    needs[$name]=$(field "$row" 3)
    skipped_when[$name]=$(field "$row" 4)
    command[$name]=$(field "$row" 5)
  done
}

list_table() {
  local name
  printf '%-20s %-26s %-24s %s\n' stage "waits for" needs "skipped when"
  for name in "${names[@]}"; do
    printf '%-20s %-26s %-24s %s\n' "$name" "${after[$name]:--}" "${needs[$name]}" "${skipped_when[$name]}"
  done
}

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
declare -A state=() pid=() began=() took=()
passed=0 failed=0 runs=()
# Each reason a check was not run: the checks and the stages it applies to.
declare -A not_run_checks=() not_run_stages=()
not_run_reasons=()

# start NAME runs one stage in the background, its output in its log.
start() {
  local name=$1
  state[$name]=running began[$name]=$SECONDS
  (
    # A stage counts its own failures and goes on past them.
    set +e
    export MIVO_STAGE_RECORD=$logs/$name.record
    : >"$MIVO_STAGE_RECORD"
    # shellcheck source=stage_lib.sh
    source "$MIVO_ROOT/scripts/stage_lib.sh"
    eval "${command[$name]}"
  ) >"$logs/$name.log" 2>&1 </dev/null &
  pid[$name]=$!
}

# ready NAME: every stage it waits for has ended (or is not being run).
ready() {
  local dep
  for dep in ${after[$1]}; do
    [ -z "${state[$dep]:-}" ] || [ "${state[$dep]}" = ended ] || return 1
  done
}

# count NAME STATUS reads a stage's record into the suite line: its checks
# passed and failed, or its exit status alone when it recorded none, and
# the reasons of the checks it could not run.
count() {
  local name=$1 status=$2 record=$logs/$1.record p f k skip reason check
  skip=$(awk -F'\t' '$1 == "skipped" { print $3; exit }' "$record")
  if [ -n "$skip" ] && [ "$status" -eq 0 ]; then
    runs+=("$name skipped ($skip)")
    return
  fi
  p=$(grep -c $'^ok\t' "$record" || true)
  f=$(grep -c $'^fail\t' "$record" || true)
  k=$(grep -c $'^notrun\t' "$record" || true)
  if [ $((p + f)) -eq 0 ]; then
    p=$((status == 0)) f=$((status != 0))
  fi
  [ "$status" -eq 0 ] || [ "$f" -gt 0 ] || f=1
  passed=$((passed + p)) failed=$((failed + f))
  if [ "$k" -eq 0 ]; then runs+=("$name $p/$((p + f))"); else runs+=("$name $p/$((p + f)), $k not run"); fi
  while IFS=$'\t' read -r check reason; do
    # A CTest name without its tree's prefix: the stages name the trees.
    check=${check#*/}
    if [ -z "${not_run_stages[$reason]+set}" ]; then
      not_run_reasons+=("$reason")
      not_run_checks[$reason]=$check not_run_stages[$reason]=$name
    fi
    [[ ", ${not_run_checks[$reason]}, " == *", $check, "* ]] ||
      not_run_checks[$reason]+=", $check"
    [[ ", ${not_run_stages[$reason]}, " == *", $name, "* ]] ||
      not_run_stages[$reason]+=", $name"
  done < <(awk -F'\t' '$1 == "notrun" { print $2 "\t" $3 }' "$record")
}

# show NAME prints a stage's whole log and its time, and counts it.
show() {
  local name=$1
  say "stage $name"
  cat "$logs/$name.log"
  say "$name took ${took[$name]} s"
  count "$name" "${status_of[$name]}"
}

run_stages() {
  local name next=0 running=0 jobs=${MIVO_STAGE_JOBS:-${#names[@]}} done_pid status
  declare -gA status_of=()
  while [ "$next" -lt "${#names[@]}" ]; do
    for name in "${names[@]}"; do
      if [ "${state[$name]}" = waiting ] && [ "$running" -lt "$jobs" ] && ready "$name"; then
        start "$name"
        running=$((running + 1))
      fi
    done
    if [ "$running" -gt 0 ]; then
      status=0
      wait -n -p done_pid || status=$?
      for name in "${names[@]}"; do
        [ "${pid[$name]:-}" = "$done_pid" ] || continue
        state[$name]=ended status_of[$name]=$status took[$name]=$((SECONDS - ${began[$name]}))
        running=$((running - 1))
        say "$name ended after ${took[$name]} s, $((SECONDS - suite_start)) s into the suite"
      done
    fi
    while [ "$next" -lt "${#names[@]}" ] && [ "${state[${names[$next]}]}" = ended ]; do
      show "${names[$next]}"
      next=$((next + 1))
    done
  done
}

read_table
for name in "${names[@]}"; do
  for dep in ${after[$name]}; do
    [ -n "${command[$dep]:-}" ] || { echo "stage $name waits for $dep, which is not in the table" >&2; exit 2; }
  done
done
if [ "${1:-}" = --list ]; then
  list_table
  exit 0
fi
chosen=("$@")
[ $# -gt 0 ] || chosen=("${names[@]}")
selected=()
for name in "${chosen[@]}"; do
  [ -n "${command[$name]:-}" ] || { echo "no such stage: $name (scripts/test.sh --list)" >&2; exit 2; }
done
for name in "${names[@]}"; do
  if [[ " ${chosen[*]} " == *" $name "* ]]; then state[$name]=waiting selected+=("$name"); fi
done
names=("${selected[@]}")
mivo_ensure_deps
mkdir -p "$MIVO_BUILD"
suite_start=$SECONDS
run_stages
say "the suite took $((SECONDS - suite_start)) s"
summary=$(printf '%s, ' "${runs[@]}")
reasons=
for reason in "${not_run_reasons[@]}"; do
  reasons+="; not run: ${not_run_checks[$reason]} (${not_run_stages[$reason]}): $reason"
done
echo "suite: $passed passed, $failed failed (${summary%, })$reasons"
[ "$failed" -eq 0 ]
