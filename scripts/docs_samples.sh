#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Writes every block of command output in the docs anew: each sample's
# command runs in a private test network of its own (tests/netlab/netlab.sh),
# against the host build in $MIVO_BUILD, and its output replaces the block.
# The stage `docs` then checks that the blocks match what the tools print.
# Review the change with `git diff` before committing it.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$MIVO_ROOT"

if [ ! -x "$MIVO_BUILD/x86_64/tools/tarq-probe/tarq-probe" ]; then
  say "building x86 and x86_64"
  mivo_build_all >/dev/null
fi
runner=$(mktemp -d)
trap 'rm -rf "$runner"' EXIT
"$MIVO_JAVA_HOME_x86_64/bin/javac" "${MIVO_TOOL_VM_J_OPTIONS[@]}" --release 7 -Xlint:-options -nowarn -d "$runner" \
  -cp "$MIVO_BUILD/x86_64/java/classes" tests/docs/PrintReport.java
export MIVO_DOCS_RUNNER=$runner MIVO_BUILD MIVO_JAVA_HOME_x86_64
python3 tests/docs/docs.py samples write . README.md docs/*.md tests/README.md
