#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_reproducible.sh SOURCE_DIR WORK_DIR
#
# Copies the source tree (the files git tracks, and new ones it does not
# ignore) into two checkouts at different paths and depths under WORK_DIR,
# each with its own build folder and its own stand-in NDK, runs
# scripts/dist.sh in each, and checks that:
#  - both build/dist trees hold the same files, byte for byte;
#  - no file of either, nor any file inside its archives (AARs, jars, zips),
#    holds either checkout's path, the home folder or the host's name.
# One `ok:` or `FAIL:` line per check; exits 1 if one failed.
set -uo pipefail
# shellcheck source=../../scripts/stage_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/stage_lib.sh"
source_dir=${1:?usage: check_reproducible.sh SOURCE_DIR WORK_DIR}
work=${2:?usage: check_reproducible.sh SOURCE_DIR WORK_DIR}
source_dir=$(cd "$source_dir" && pwd)
shared=${MIVO_SHARED:-$source_dir/../shared}
shared=$(cd "$shared" && pwd)

rm -rf "$work"
one=$work/one
two=$work/elsewhere/at/another/depth/checkout-number-two
for checkout in "$one" "$two"; do
  mkdir -p "$checkout"
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar --null -cf - -T -) | tar -xf - -C "$checkout"
  # Each checkout builds on its own: nothing of the source tree's build.
  if ! (unset MIVO_BUILD; MIVO_SHARED=$shared "$checkout/scripts/dist.sh" >"$checkout.log" 2>&1); then
    fail "dist.sh in $checkout"
    tail -20 "$checkout.log"
  fi
done
[ "$stage_failed" -eq 0 ] || exit 1

list() { (cd "$1" && find . -type f | sort); }
if [ "$(list "$one/build/dist")" != "$(list "$two/build/dist")" ]; then
  fail "the two build/dist trees hold different files"
  diff <(list "$one/build/dist") <(list "$two/build/dist") | sed 's/^/    /'
else
  differ=$(while read -r file; do
    cmp -s "$one/build/dist/$file" "$two/build/dist/$file" || echo "$file"
  done < <(list "$one/build/dist"))
  if [ -z "$differ" ]; then
    pass "two checkouts at different paths and depths give the same $(list "$one/build/dist" | wc -l) files in build/dist, byte for byte"
  else
    fail "files that differ between the checkouts: $(xargs <<<"$differ")"
  fi
fi

# unpack DIR: every zip under DIR unpacked beside it, again for the zips
# inside (a jar in an AAR), so that compressed text is searched too.
unpack() {
  local zips zip
  for _ in outer inner; do
    mapfile -t zips < <(find "$1" -type f \( -name '*.aar' -o -name '*.jar' -o -name '*.zip' \) | sort)
    for zip in "${zips[@]}"; do
      [ -d "$zip.unpacked" ] ||
        python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$zip.unpacked"
    done
  done
}
traces=("$one" "$two" "$source_dir")
[ -n "${HOME:-}" ] && [ "$HOME" != / ] && traces+=("$HOME")
host=$(hostname 2>/dev/null || true)
[ "${#host}" -ge 4 ] && traces+=("$host")
for checkout in "$one" "$two"; do
  copy=$work/search-$(basename "$checkout")
  cp -r "$checkout/build/dist" "$copy"
  unpack "$copy"
  found=
  for trace in "${traces[@]}"; do
    hits=$(grep -rlaF -- "$trace" "$copy" | sed "s|$copy/||")
    [ -z "$hits" ] || found+="'$trace' in $(xargs <<<"$hits"); "
  done
  if [ -z "$found" ]; then
    pass "no file in $(basename "$checkout")'s build/dist, nor inside its archives, holds a checkout's path, the home folder or the host name"
  else
    fail "traces of where it was built: $found"
  fi
done

[ "$stage_failed" -eq 0 ]
