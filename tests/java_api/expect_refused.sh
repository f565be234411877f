#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# expect_refused.sh CHECK JAVAP FIXTURE_CLASSES TABLE: the API-level check
# must fail on the fixture, naming each member it should refuse.
set -euo pipefail
check=$1 javap=$2 classes=$3 table=$4
if output=$("$check" "$javap" "$classes" "$table" 21); then
  echo "$output"
  echo "FAIL: the check accepted the fixture"
  exit 1
fi
echo "$output"
for want in "API 24 > 21: java/util/List.sort" "API 24 > 21: java/util/Comparator.comparingInt" \
            "API 26 > 21: java/lang/invoke/LambdaMetafactory.metafactory" \
            "not in android-api-levels.tsv: java/lang/String.trim" ; do
  grep -qF "$want" <<<"$output" || { echo "FAIL: not reported: $want"; exit 1; }
done
echo "ok: the check refuses the fixture's members"
