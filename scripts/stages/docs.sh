#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The docs (README.md, docs/*.md, tests/README.md) against what they show:
# every block of command output rerun in the private test network and
# compared (times and ports masked), every Java and Kotlin snippet compiled
# (Java held to API level 21), every Android snippet's classes looked up in
# the platform's API database, every Gradle, manifest and CMake snippet's
# names found in the release (build/dist, and a small stand-in of it), the
# keep rules and Kotlin forms equal to what ships and what the kotlin stage
# runs, and every link followed. Planted faults in tests/docs/fixtures/, and
# a stale copy of a real sample, show that each check fails when it must.
set -uo pipefail
source "$(dirname "$0")/../stage_lib.sh"
cd "$MIVO_ROOT" || exit 1

java_home=$MIVO_JAVA_HOME_x86_64
classes=$MIVO_BUILD/x86_64/java/classes
api_db=$MIVO_SHARED/android-api/api-versions.xml
docs=(README.md docs/*.md tests/README.md)
if [ ! -x "$MIVO_BUILD/x86_64/tools/tarq-probe/tarq-probe" ] || [ ! -d "$classes" ]; then
  stage_skip "no x86_64 host build (scripts/test.sh builds it first)"
fi

docs_py() { python3 tests/docs/docs.py "$@"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project(mivoquorvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# ---- Every block has a marker ----------------------------------------------------
say "docs: markers"
check "every fenced block of the docs says how it is checked" docs_py blocks "${docs[@]}"
refuses "a block without a marker is refused" "no \`<!-- check: ... -->\` marker" \
  docs_py blocks tests/docs/fixtures/unmarked.md

# ---- Samples, rerun in the private test network ----------------------------------
say "docs: samples"
mkdir -p "$work/runner"
"$java_home/bin/javac" "${MIVO_TOOL_VM_J_OPTIONS[@]}" --release 7 -Xlint:-options -nowarn -d "$work/runner" -cp "$classes" \
  tests/docs/PrintReport.java
export MIVO_DOCS_RUNNER=$work/runner MIVO_BUILD MIVO_JAVA_HOME_x86_64
if tests/netlab/netlab.sh true 2>/dev/null; then
  count_lines docs_py samples check . "${docs[@]}"
  # A stale block: one number that a rerun prints otherwise. A time that
  # differs is no staleness: times are masked.
  cp docs/troubleshooting.md "$work/stale.md"
  sed -i '0,/3 replies, 3 pairing answers, 3 matches/s//3 replies, 3 pairing answers, 2 matches/' "$work/stale.md"
  refuses "a stale sample block is refused" "differs from what the command prints now" \
    docs_py samples check . "$work/stale.md"
  cp docs/tools.md "$work/stale-demo.md"
  sed -i 's/^  round 1  +   [0-9.]* ms  pq1 198.18.1.1           from/  round 1  +   0.2 ms  pq1      from/' "$work/stale-demo.md"
  refuses "the demo's old sample layout is refused" "differs from what the command prints now" \
    docs_py samples check . "$work/stale-demo.md"
  cp docs/troubleshooting.md "$work/retimed.md"
  sed -i -E '0,/round 1  \+ +[0-9.]+ ms/s//round 1  +  12.7 ms/' "$work/retimed.md"
  check "a sample whose times alone differ still matches" docs_py samples check . "$work/retimed.md"
else
  echo "note: no private test network here; the samples are not rerun"
fi

# ---- Snippets, compiled ----------------------------------------------------------
say "docs: snippets"
# compile_units UNITS_DIR: javac for the Java units (and their classes held
# to API 21), kotlinc for the Kotlin ones.
compile_units() {
  local units=$1 dir kind mode where out status=0
  while IFS=$'\t' read -r dir kind mode where; do
    out=$dir.classes
    mkdir -p "$out"
    if [ "$kind" = java ]; then
      if ! "$java_home/bin/javac" "${MIVO_TOOL_VM_J_OPTIONS[@]}" --release 7 -Xlint:-options -nowarn -d "$out" -cp "$classes" \
        "$dir"/*.java; then
        fail "$where: javac --release 7 refuses it"; status=1; continue
      fi
      # The library's classes beside the snippet's, so that the check takes
      # them for app classes, not platform ones (java-api-levels checks them).
      cp -r "$classes"/. "$out"/
      if [ -f "$api_db" ] && ! python3 tests/java_api/check_api_levels.py "$out" "$api_db" 21 >"$out.api"; then
        grep -v '^ok' "$out.api" | tail -5
        fail "$where: needs more than API level 21"; status=1; continue
      fi
      pass "$where: compiles with javac --release 7, within API level 21"
    elif ! command -v kotlinc >/dev/null; then
      echo "note: $where: no kotlinc (Debian's kotlin); not compiled"
    else
      local sources=("$dir"/*.kt)
      [ "$mode" = coroutines ] && sources+=(tests/docs/stubs/kotlinx/coroutines/Coroutines.kt)
      local log
      log=$(mivo_kotlinc "${sources[@]}" -cp "$classes" -d "$out" 2>&1) || true
      if grep -E 'error:' <<<"$log"; then
        fail "$where: kotlinc refuses it"; status=1; continue
      fi
      if ! ls "$out"/*.class >/dev/null 2>&1; then
        fail "$where: kotlinc wrote no class"; status=1; continue
      fi
      pass "$where: compiles with kotlinc"
    fi
  done <"$units/units.txt"
  return $status
}
docs_py snippets "$work/snippets" . "${docs[@]}" >/dev/null
count_lines compile_units "$work/snippets"
n=0
for fixture in java-does-not-compile java-above-api-21 kotlin-does-not-compile; do
  n=$((n + 1))
  docs_py snippets "$work/fixture-$n" . "tests/docs/fixtures/$fixture.md" >/dev/null
  case $fixture in
    java-does-not-compile) reason="javac --release 7 refuses it" ;;
    java-above-api-21) reason="needs more than API level 21" ;;
    kotlin-*) reason="kotlinc refuses it" ;;
  esac
  if [ "$fixture" = java-above-api-21 ] && [ ! -f "$api_db" ]; then continue; fi
  if [ "$fixture" = kotlin-does-not-compile ] && ! command -v kotlinc >/dev/null; then continue; fi
  refuses "the fixture $fixture is refused" "$reason" compile_units "$work/fixture-$n"
done

# ---- Android snippets: their classes in the API database -------------------------
if [ -f "$api_db" ]; then
  count_lines docs_py android "$api_db" "${docs[@]}"
  refuses "an Android class the platform lacks is refused" "is not in the platform's API database" \
    docs_py android "$api_db" tests/docs/fixtures/android-unknown.md
  refuses "a member a real Android class lacks is refused" "has no member or class SDK_LEVEL" \
    docs_py android "$api_db" tests/docs/fixtures/android-unknown.md
else
  echo "note: no API database at $api_db; the Android snippets' classes are not looked up"
fi

# ---- Copies: the Kotlin forms the kotlin stage runs ------------------------------
copy_docs=()
for f in "${docs[@]}"; do grep -q 'check: copy ' "$f" && copy_docs+=("$f"); done
count_lines docs_py copies . - "${copy_docs[@]}"
refuses "a stale copy of a Kotlin form is refused" "differs from tests/kotlin/object" \
  docs_py copies . - tests/docs/fixtures/copy-stale.md

# ---- The release: a stand-in, then build/dist ------------------------------------
say "docs: release names"
awk '/check: aar-file mivoquorvane proguard.txt/{f=1;next} f&&/^```$/{if(n++)exit;next} f' \
  docs/integration.md >"$work/proguard.txt"
python3 tests/docs/fake_dist.py "$work/fake" "$version" "$work/proguard.txt"
check "the docs' Gradle, manifest and CMake lines name what a release laid out as dist.sh lays it has" \
  docs_py release . "$work/fake" "${docs[@]}"
# The fixture names an unknown artifact at this version, whatever it is.
sed "s/@VERSION@/$version/g" tests/docs/fixtures/release-unknown.md >"$work/release-unknown.md"
for want in "mivoquorvane:9.9.9 is not the version" "mivoquorvane-extra:$version is not in" \
  "mivoquorvane-0.1.0.aar is not in" "android.permission.LOCAL_NETWORK is no platform permission" \
  "Prefab package is mivoquorvane, not mivo" "no Prefab module mivoquorvane::mivoquorvane_static" \
  "holds no libmivoquorvane-jni.so"; do
  refuses "release names: refused: $want" "$want" docs_py release . "$work/fake" "$work/release-unknown.md"
done
python3 tests/docs/fake_dist.py "$work/fake-old-rules" "$version"
refuses "keep rules that differ from the AAR's proguard.txt are refused" "differs from proguard.txt" \
  docs_py copies . "$work/fake-old-rules" docs/integration.md

aar=$MIVO_BUILD/dist/mivoquorvane-$version.aar
if [ ! -f "$aar" ] && mivo_ndk_root >/dev/null 2>&1; then
  scripts/dist.sh >"$work/dist.log" 2>&1 || tail -20 "$work/dist.log"
fi
if [ -f "$aar" ]; then
  count_lines docs_py release . "$MIVO_BUILD/dist" "${docs[@]}"
  count_lines docs_py copies . "$MIVO_BUILD/dist" docs/integration.md
else
  echo "note: no $aar (and no NDK to build it); the docs are checked against the stand-in only"
fi

# ---- Links and the README's length ---------------------------------------------
say "docs: links"
count_lines docs_py links . "${docs[@]}"
refuses "a link to no file is refused" "leads to no file" docs_py links . tests/docs/fixtures/broken-links.md
refuses "a link to no heading is refused" "no heading #no-such-heading" \
  docs_py links . tests/docs/fixtures/broken-links.md
refuses "a path not in this project is refused" "names scripts/no-such-script.sh" \
  docs_py links . tests/docs/fixtures/broken-links.md
# every_folder_mapped README: each folder of tests/ has its row.
every_folder_mapped() {
  local dir status=0
  for dir in tests/*/; do
    dir=$(basename "$dir")
    grep -q "^| \`$dir/\` |" "$1" || { echo "tests/$dir/ has no row in $1"; status=1; }
  done
  return $status
}
check "tests/README.md maps every folder of tests/" every_folder_mapped tests/README.md
# shellcheck disable=SC2016 # the backquotes are the table's own
grep -v '^| `unit/` |' tests/README.md >"$work/tests-README.md"
refuses "a tests/README.md without a folder's row is refused" "tests/unit/ has no row" \
  every_folder_mapped "$work/tests-README.md"
# stages_listed README: the README's stage table names each stage of the
# runner's table, and no other.
stages_listed() {
  local listed table status=0
  listed=$(bash scripts/test.sh --list | awk 'NR > 1 { print $1 }' | sort)
  table=$(awk '/^\| stage \|/ { f = 1; next } f && !/^\|/ { exit } f' "$1" |
    awk -F'|' '{ print $2 }' | grep -o '`[^`]*`' | tr -d '`' | sort)
  if [ "$listed" != "$table" ]; then
    diff <(echo "$listed") <(echo "$table") | sed 's/^</  only in scripts\/test.sh:/; s/^>/  only in the README:/' | grep only
    status=1
  fi
  return $status
}
check "the README's stage table names the stages of scripts/test.sh" stages_listed README.md
sed '/^| `dist` |/d' README.md >"$work/README-no-dist.md"
refuses "a README whose stage table lacks a stage is refused" "only in scripts/test.sh: *dist" \
  stages_listed "$work/README-no-dist.md"
lines=$(wc -l <README.md)
quick=$(awk '/^## Quick start/{f=1;next} /^## /{f=0} f' README.md | wc -l)
check "the README is about 150 lines ($lines)" test "$lines" -le 160
check "its quick start is about 40 lines ($quick)" test "$quick" -le 60

stage_end
