#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The shipped armeabi-v7a library (the NDK build), loaded over the bionic shim in a
# glibc process. See tests/bionic_shim/run_shipped.sh.
exec bash "$(dirname "$0")/../../tests/bionic_shim/run_shipped.sh" armeabi-v7a
