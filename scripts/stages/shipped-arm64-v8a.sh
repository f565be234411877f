#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The shipped arm64-v8a library (the NDK build), loaded over the bionic shim in a
# glibc process. See tests/bionic_shim/run_shipped.sh.
exec bash "$(dirname "$0")/../../tests/bionic_shim/run_shipped.sh" arm64-v8a
