#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# reject_fixtures.sh WORK_DIR [FIXTURE...]
#
# Builds each fixture of fixtures/ through the NDK's toolchain file, exactly
# as Gradle configures a library (scripts/lib.sh: mivo_ndk_configure), and
# checks that check_loader_rules.sh rejects its library (lib) or its
# executable (exe) by the rules it targets and by no other. The clean
# fixture must pass every rule, as both. Rows of one fixture, ABI and
# arguments share one build (its library and its executable). Counts one
# check per fixture (scripts/stage_lib.sh): `ok: fixture NAME ...: passes
# every rule`, `ok: fixture NAME ... refused: RULE: why; ...` with what each
# rule it targets said, or `FAIL: fixture NAME ...` with the check's own
# lines indented below; exits 0 when every fixture came out so.
set -uo pipefail
work=${1:?usage: reject_fixtures.sh WORK_DIR [FIXTURE...]}
shift
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../scripts/stage_lib.sh
source "$here/../../scripts/stage_lib.sh"
ndk=$(mivo_ndk_root) || exit 2

# fixture | kind | ABI built | ABI checked as | rules that must fail, and
# only they | configure arguments beyond Gradle's
fixtures=$(cat <<'TABLE'
clean           | lib | arm64-v8a | arm64-v8a | -                | -
clean           | exe | arm64-v8a | arm64-v8a | -                | -
getifaddrs      | lib | arm64-v8a | arm64-v8a | imports,versions | -DANDROID_PLATFORM=android-24 -DCMAKE_SYSTEM_VERSION=24
operator-new    | lib | arm64-v8a | arm64-v8a | needed           | -DANDROID_STL=system
thread-local    | lib | arm64-v8a | arm64-v8a | tls              | -
gnu-hash        | lib | arm64-v8a | arm64-v8a | hash             | -
no-soname       | lib | arm64-v8a | arm64-v8a | soname           | -
4k-pages        | lib | arm64-v8a | arm64-v8a | load-align       | -
4k-pages-exe    | exe | arm64-v8a | arm64-v8a | load-align       | -
text-relocation | lib | x86       | x86       | textrel          | -
exec-stack      | lib | arm64-v8a | arm64-v8a | stack            | -
no-relro        | lib | arm64-v8a | arm64-v8a | relro            | -
extra-export    | lib | arm64-v8a | arm64-v8a | exports          | -
clean           | lib | arm64-v8a | x86_64    | machine          | -
clean           | exe | x86_64    | x86_64    | -                | -
no-pie-exe      | exe | arm64-v8a | arm64-v8a | pie              | -
TABLE
)
# getifaddrs: built for API 24, where it exists (LIBC_N), as a library built
# with minSdk 24 is. operator-new: the C++ runtime as a shared library; the
# NDK's "system" runtime is in every NDK, c++_shared's libc++_shared.so is
# not in the stand-in. One row checks an arm64-v8a library as x86_64.

export MIVO_NDK_SOURCE=$here/fixtures
failures=0
# The arguments each build folder was built with in this run.
declare -A built=()
while IFS='|' read -r name kind build_abi check_abi expected args; do
  name=$(xargs <<<"$name") kind=$(xargs <<<"$kind")
  build_abi=$(xargs <<<"$build_abi") check_abi=$(xargs <<<"$check_abi")
  expected=$(xargs <<<"$expected") args=$(xargs <<<"$args")
  [ "$#" -eq 0 ] || [[ " $* " == *" $name "* ]] || continue
  [ "$expected" = - ] && expected=
  [ "$args" = - ] && args=
  label="fixture $name ($kind, $build_abi"
  [ "$check_abi" = "$build_abi" ] || label+=", checked as $check_abi"
  label+=")"
  dir=$work/$name-$build_abi
  elf=$dir/out/libmivoquorvane.so
  [ "$kind" = exe ] && elf=$dir/out/fixture-probe
  log=
  if [ "${built[$dir]:-}" != "with:$args" ]; then
    rm -rf "$dir"
    unset 'built[$dir]'
    # shellcheck disable=SC2086 # the table's arguments are words
    log=$(mivo_ndk_configure "$ndk" "$build_abi" "$dir/build" "$dir/out" -DMIVO_FIXTURE="$name" $args 2>&1 &&
      cmake --build "$dir/build" 2>&1) && built[$dir]="with:$args"
  fi
  if [ "${built[$dir]:-}" != "with:$args" ] || [ ! -f "$elf" ]; then
    fail "$label: did not build"
    sed 's/^/    /' <<<"$log" | tail -20
    failures=$((failures + 1))
    continue
  fi
  report=$("$here/check_loader_rules.sh" "$kind" "$elf" "$check_abi" 2>&1)
  failed=$(sed -n 's/^FAIL: \([a-z0-9-]*\):.*/\1/p' <<<"$report" | sort | paste -sd, -)
  want=$(tr ',' '\n' <<<"$expected" | sed '/^$/d' | sort | paste -sd, -)
  if [ "$failed" = "$want" ] && [ -z "$want" ]; then
    pass "$label: passes every rule"
  elif [ "$failed" = "$want" ]; then
    pass "$label refused: $(sed -n 's/^FAIL: //p' <<<"$report" | paste -sd ';' - | sed 's/;/; /g')"
  else
    fail "$label: rules failed: '${failed}', want '${want}'"
    failures=$((failures + 1))
    grep -E '^(FAIL|ok): ' <<<"$report" | grep -v '^ok: ' | sed 's/^/    /'
  fi
done <<<"$fixtures"
[ "$failures" -eq 0 ]
