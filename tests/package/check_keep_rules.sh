#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_keep_rules.sh PROGUARD_TXT
#
# Shrinks a small consumer app (tests/package/proguard/) with ProGuard
# (Debian's proguard-cli), its own rules and the AAR's PROGUARD_TXT, as an
# app's release build does, and reads the result with javap. The app calls
# QrCodeController's native method; nothing in it calls the helper's four
# methods, which the library alone reaches, through JNI. Both access forms
# of the helper must come out with all four methods, by their exact names
# and descriptors, and QrCodeController with its native method, under
# their own names:
#   public           the helper's class and methods public;
#   package-private  no access named, as an app may well write them.
# Two controls show that the check sees a loss: without PROGUARD_TXT, and
# with the rules that kept public methods only (fixtures/), the package-
# private helper's methods must be gone.
# The app shrunk without the rules is then asked for the in-app report
# (the host build's libraries, in the x86_64 JVM, inside the private test
# network): it must name the helper class that the shrinker removed, and
# the app shrunk with them must not.
#
# R8, which Android's Gradle plugin runs on release builds, reads the same
# rule language, but is not packaged for Debian and is not run here.
# One `ok:` or `FAIL:` line per case; exits 1 if one failed.
set -uo pipefail
# shellcheck source=../../scripts/stage_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/stage_lib.sh"
rules=${1:?usage: check_keep_rules.sh PROGUARD_TXT}
rules=$(cd "$(dirname "$rules")" && pwd)/$(basename "$rules")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
app=$here/proguard
java_home=${MIVO_JAVA_HOME_x86_64:-/usr/lib/jvm/java-17-openjdk-amd64}
command -v proguard >/dev/null || { fail "no proguard (Debian: proguard-cli)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$app/java7_platform.py" "$java_home" "$work/java7.jar" || exit 1

# What javap -p -s must show of the kept classes, member by member: the
# line without its access words, then its descriptor.
kept=$(cat <<'JAVAP'
com.kavro.quorvane.NetIFInfo static java.lang.String getMyAddress(java.lang.String, int); (Ljava/lang/String;I)Ljava/lang/String;
com.kavro.quorvane.NetIFInfo static boolean getTargetSmartDeviceNetIfNum(int[]); ([I)Z
com.kavro.quorvane.NetIFInfo static boolean createNetworkInterfaceArray(java.net.NetworkInterface[], int); ([Ljava/net/NetworkInterface;I)Z
com.kavro.quorvane.NetIFInfo static java.lang.String getNetworkInterfaceName(java.net.NetworkInterface); (Ljava/net/NetworkInterface;)Ljava/lang/String;
com.kavro.quorvane.QrCodeController native boolean tarqGetMacAddress(int, byte[], java.lang.String); (I[BLjava/lang/String;)Z
JAVAP
)

# shrink ACCESS OUT [RULES...] builds the app with the helper of ACCESS and
# shrinks it into OUT with the app's rules and RULES.
shrink() {
  local access=$1 out=$2 classes=$work/classes-$1
  shift 2
  local extra=() rule
  for rule in "$@"; do extra+=("@$rule"); done
  if [ ! -d "$classes" ]; then
    local sources
    mapfile -t sources < <(find "$app/app" "$app/$access" -name '*.java' | sort)
    mkdir -p "$classes"
    "$java_home/bin/javac" "${MIVO_TOOL_VM_J_OPTIONS[@]}" --release 7 -Xlint:-options -d "$classes" "${sources[@]}" || return 1
  fi
  proguard -injars "$classes" -outjars "$out" -libraryjars "$work/java7.jar" \
    @"$app/app.pro" "${extra[@]}" >"$out.log" 2>&1 || { tail -5 "$out.log"; return 1; }
}

# members JAR prints the kept members as the table above has them.
members() {
  local jar=$1 cls
  for cls in com.kavro.quorvane.NetIFInfo com.kavro.quorvane.QrCodeController; do
    "$java_home/bin/javap" -p -s -cp "$jar" "$cls" 2>/dev/null | awk -v cls="$cls" '
      /\(.*\);$/ { line = $0; sub(/^ +/, "", line); gsub(/(public|protected|private|final) /, "", line); next_is = 1; next }
      next_is && /descriptor:/ { print cls, line, $2; next_is = 0 }'
  done | grep -vE ' (main|<init>|<clinit>|com\.kavro\.quorvane\.[A-Za-z]+)\(' | sort
}

for access in public package-private; do
  out=$work/$access.jar
  if ! shrink "$access" "$out" "$rules"; then
    fail "$access helper: ProGuard failed"
    continue
  fi
  got=$(members "$out")
  missing=$(comm -23 <(sort <<<"$kept") <(echo "$got"))
  if [ -z "$missing" ]; then
    pass "$access helper: ProGuard with the AAR's rules keeps the helper's 4 methods and the native method, by name and descriptor"
  else
    fail "$access helper: ProGuard with the AAR's rules lost:"
    sed 's/^/    /' <<<"$missing"
  fi
done

# control NAME ACCESS [RULES...]: the helper's methods must be gone.
control() {
  local name=$1 access=$2 out=$work/control-$RANDOM.jar
  shift 2
  last_control=$out
  if ! shrink "$access" "$out" "$@"; then
    fail "control ($name): ProGuard failed"
    return
  fi
  if grep -q 'NetIFInfo' <<<"$(members "$out")"; then
    fail "control ($name): the $access helper's methods survived, so the check cannot see a loss"
  else
    pass "control ($name): the $access helper's methods are gone, as they must be"
  fi
}
control "no consumer rules" package-private
control "no consumer rules" public
stripped=$last_control
control "the rules that kept public methods only" package-private "$here/fixtures/proguard-public-only.txt"

# ask_report JAR prints the cause the in-app report gives in the app of
# JAR, with the report's class and a debug screen that asks it beside it,
# unshrunk, as an app's debug source set has them.
libs=$MIVO_BUILD/jniLibs/x86_64
ask_report() {
  local screen=$work/report-screen
  if [ ! -d "$screen" ]; then
    mkdir -p "$screen"
    "$java_home/bin/javac" "${MIVO_TOOL_VM_J_OPTIONS[@]}" --release 8 -Xlint:-options -d "$screen" \
      "$here/../../tools/tarq-diag/java/com/kavro/quorvane/TarqDiagnostics.java" \
      "$app/report/com/kavro/consumer/AskReport.java" || return 1
  fi
  "$here/../netlab/netlab.sh" "$java_home/bin/java" -cp "$1:$screen" com.kavro.consumer.AskReport \
    "$libs/libmivoquorvane.so" "$libs/libmivoquorvane-diag.so" >"$work/report.json" || return 1
  python3 -c '
import json, sys
result = json.load(open(sys.argv[1]))[-1]
print(result["cause"] + ": " + result["why"])' "$work/report.json"
}
if [ ! -f "$libs/libmivoquorvane-diag.so" ]; then
  not_run "the report in the app shrunk without the rules" "no host build in $libs (stage host-build)"
elif ! "$here/../netlab/netlab.sh" true 2>/dev/null; then
  not_run "the report in the app shrunk without the rules" "no private test network here"
else
  cause=$(ask_report "$stripped")
  echo "    shrunk without the rules: $cause"
  case $cause in
    "helper-class-missing: the app's helper class com.kavro.quorvane.NetIFInfo was not found"*)
      pass "the report names the helper class that ProGuard removed without the rules" ;;
    *) fail "the report of the app shrunk without the rules does not name the missing class" ;;
  esac
  cause=$(ask_report "$work/public.jar")
  echo "    shrunk with the rules: $cause"
  case $cause in
    no-usable-interface:*) pass "control: the report of the app shrunk with the rules finds its helper (it counts none)" ;;
    *) fail "control: the report of the app shrunk with the rules does not find its helper" ;;
  esac
fi

[ "$stage_failed" -eq 0 ]
