#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_standalone_build.sh SOURCE_DIR
#
# Builds the device emulator and the probe exactly as docs/tools.md tells a
# tester to, on a computer with nothing but a C++ compiler: one compiler
# command each, no CMake, no JDK, no test frameworks, with a bare
# environment. Then checks that both run and that the probe needs no
# library of this project at run time.
set -euo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$src"
run() { echo "+ $*"; env -i PATH=/usr/bin:/bin "$@"; }

run c++ -std=c++17 -O2 -o "$work/tarq-device" tools/tarq-device/tarq_device.cpp
run c++ -std=c++17 -O2 -Isrc -Itools/probe-core -o "$work/tarq-probe" tools/tarq-probe/tarq_probe.cpp \
  tools/probe-core/*.cpp src/discovery/tarq_checks.cpp

"$work/tarq-device" --help | head -1
"$work/tarq-probe" --help | head -1
needed=$(readelf -d "$work/tarq-probe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
echo "probe needs: $needed"
if grep -qE 'mivoquorvane|jvm' <<<"$needed"; then
  echo "FAIL: the standalone probe needs a library of this project or a JVM"
  exit 1
fi
echo "ok: both tools build with one compiler command each"
