#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_probe_version.sh PROBE VERSION
#
# The phone's probe prints "tarq-probe VERSION" for --version. This stage
# has the probe before the stand-in that runs it exists (the shipped stages
# run --version as shipped, tests/bionic_shim/run_probe.sh), so it reads the
# line from the binary: it must hold exactly that line, and not the fallback
# of a build without CMake.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 PROBE VERSION" >&2; exit 2; }
probe=$1 version=$2
lines=$(strings -a "$probe" | grep -E '^tarq-probe ')
if ! grep -qxF "tarq-probe $version" <<<"$lines"; then
  echo "FAIL: $probe: --version prints '${lines:-nothing}', not 'tarq-probe $version'"
  exit 1
fi
echo "ok: $probe: --version prints 'tarq-probe $version'"
