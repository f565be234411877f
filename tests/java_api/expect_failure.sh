#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# expect_failure.sh TEXT COMMAND...: COMMAND must fail, and say TEXT.
set -uo pipefail
text=$1
shift
if output=$("$@" 2>&1); then
  echo "$output"
  echo "FAIL: succeeded: $*"
  exit 1
fi
echo "$output"
grep -qF -- "$text" <<<"$output" || { echo "FAIL: did not say: $text"; exit 1; }
echo "ok: refused, saying: $text"
