#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_api_levels.sh JAVAP CLASSES_DIR TABLE MIN_API
#
# Lists every Java member (method, constructor, field, bootstrap method)
# that the compiled classes under CLASSES_DIR refer to, from their constant
# pools, and checks each against TABLE (member, tab, API level: the level at
# which Android first has it). Fails on a member the table does not list and
# on one whose level is above MIN_API. The classes' own members
# (com/kavro/quorvane/...) and array methods are not looked up.
set -euo pipefail
javap=$1 classes=$2 table=$3 min_api=$4

mapfile -t files < <(find "$classes" -name '*.class' | sort)
[ ${#files[@]} -gt 0 ] || { echo "no classes under $classes"; exit 1; }

# Constant-pool entries read: "#7 = Methodref #8.#9 // java/util/List.sort:(...)V";
# a bootstrap method: "= MethodHandle 6:#31 // REF_invokeStatic owner.name:(...)".
members=$("$javap" -v -p "${files[@]}" |
  sed -nE 's@^ *#[0-9]+ = (Methodref|InterfaceMethodref|Fieldref|MethodHandle) .*// (REF_[A-Za-z]+ )?([^:]+):.*@\3@p' |
  tr -d '"' | grep -vE '^(com/kavro/quorvane/|\[)' | sort -u)

status=0
checked=0
while read -r member; do
  checked=$((checked + 1))
  level=$(awk -F'\t' -v m="$member" '$1 == m { print $2; exit }' "$table")
  if [ -z "$level" ]; then
    echo "not in $(basename "$table"): $member"
    status=1
  elif [ "$level" -gt "$min_api" ]; then
    echo "API $level > $min_api: $member ($(awk -F'\t' -v m="$member" '$1 == m { print $3; exit }' "$table"))"
    status=1
  fi
done <<<"$members"
echo "$checked members referred to by ${#files[@]} classes; minimum API level $min_api"
exit $status
