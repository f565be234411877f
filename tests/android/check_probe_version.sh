#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_probe_version.sh PROBE VERSION
#
# The phone's probe prints "tarq-probe VERSION" for --version. It cannot be
# run here: glibc's loader, started on it, calls the -1 that bionic's
# crtbegin leaves in .preinit_array (bionic's linker skips it), and the
# bionic shim serves the library's imports only. So the line it prints is
# read from the binary instead: it must hold exactly that line, and not the
# fallback of a build without CMake.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 PROBE VERSION" >&2; exit 2; }
probe=$1 version=$2
lines=$(strings -a "$probe" | grep -E '^tarq-probe ')
if ! grep -qxF "tarq-probe $version" <<<"$lines"; then
  echo "FAIL: $probe: --version prints '${lines:-nothing}', not 'tarq-probe $version'"
  exit 1
fi
echo "ok: $probe: --version prints 'tarq-probe $version'"
