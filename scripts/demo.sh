#!/usr/bin/env bash
# Builds the library for both ABIs and says where it is.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

mivo_ensure_deps
say "building x86 and x86_64"
mivo_build_all
for abi in x86 x86_64; do
  lib="$MIVO_BUILD/jniLibs/$abi/libmivoquorvane.so"
  printf '%-7s %s (%s bytes)\n' "$abi" "$lib" "$(stat -c %s "$lib")"
done
