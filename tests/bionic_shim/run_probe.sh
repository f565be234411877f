#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# run_probe.sh ABI [ARGS...]
# Runs the phone probe that ships for ABI ($MIVO_BUILD/dist/tarq-probe-ABI,
# the stage dist's; MIVO_SHIPPED_PROBE names another file) with ARGS, over
# the bionic stand-in libc.so built for ABI (built here when missing or
# older than its sources). The probe's program interpreter is Android's
# linker, which this machine lacks: glibc's loader of the ABI's
# architecture is started with the probe named on its command line
# instead, under qemu-user for the ARM ABIs. The probe's exit status and
# output are this script's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib.sh
source "$here/../../scripts/lib.sh"
[ $# -ge 1 ] || { echo "usage: run_probe.sh ABI [ARGS...]" >&2; exit 2; }
abi=$1
shift
probe=${MIVO_SHIPPED_PROBE:-$MIVO_BUILD/dist/tarq-probe-$abi}
shim=$MIVO_BUILD/bionic_shim/$abi
case $abi in
  x86) loader=(/lib/ld-linux.so.2) ;;
  x86_64) loader=(/lib64/ld-linux-x86-64.so.2) ;;
  arm64-v8a) loader=(qemu-aarch64 -L /usr/aarch64-linux-gnu /usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1) ;;
  armeabi-v7a) loader=(qemu-arm -L /usr/arm-linux-gnueabi /usr/arm-linux-gnueabi/lib/ld-linux.so.3) ;;
  *) echo "run_probe.sh: unknown ABI $abi" >&2; exit 2 ;;
esac
[ -f "$probe" ] || { echo "run_probe.sh: no $probe (run the stage dist)" >&2; exit 2; }
# Stages that run at once take turns: the first builds, the others find it built.
mivo_locked "$shim.lock" "$here/build.sh" "$abi" "$shim" >&2
# MIVO_PROBE_WRAPPER: words to start the loader with, for a probe that must
# run as another user (setpriv) once the stand-in is built as this one.
read -r -a wrapper <<<"${MIVO_PROBE_WRAPPER:-}"
exec "${wrapper[@]}" "${loader[@]}" --library-path "$shim" "$probe" "$@"
