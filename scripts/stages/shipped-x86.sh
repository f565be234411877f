#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The shipped x86 library (the NDK build), loaded over the bionic shim in a
# glibc process. See tests/bionic_shim/run_shipped.sh.
exec bash "$(dirname "$0")/../../tests/bionic_shim/run_shipped.sh" x86
