#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The native suites cross-built for armhf and run under qemu-user (see
# mivo_qemu_stage in scripts/lib.sh and cmake/toolchains/linux-armhf.cmake).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
mivo_qemu_stage armhf
