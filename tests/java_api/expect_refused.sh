#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# expect_refused.sh CHECK CLASSES_DIR API_DATABASE EXPECTED: the API-level
# check must fail on the fixture's classes, and say each line of EXPECTED
# (spaces squeezed; # starts a comment), refused and accepted alike.
set -uo pipefail
check=$1 classes=$2 database=$3 expected=$4
output=$(python3 "$check" "$classes" "$database" 21)
status=$?
echo "$output"
[ "$status" -ne 77 ] || exit 77
if [ "$status" -ne 1 ]; then
  echo "FAIL: the check exited $status on the fixture, not 1 (refused)"
  exit 1
fi
squeezed=$(tr -s ' ' <<<"$output")
missing=0
while IFS= read -r want; do
  [[ -z $want || $want == \#* ]] && continue
  if ! grep -qxF -- "$want" <<<"$squeezed"; then
    echo "FAIL: not said: $want"
    missing=$((missing + 1))
  fi
done <"$expected"
[ "$missing" -eq 0 ] || exit 1
echo "ok: the check says every line of $(basename "$expected")"
