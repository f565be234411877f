#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_reproducible.sh SOURCE_DIR DIST_DIR WORK_DIR
#
# DIST_DIR is SOURCE_DIR's own build/dist. Copies the source tree (the files
# git tracks, and new ones it does not ignore) into one checkout at another
# path and depth under WORK_DIR, runs scripts/dist.sh there from scratch (a
# build folder and a stand-in NDK of its own, nothing of SOURCE_DIR's build),
# and checks that:
#  - the copy's build/dist holds the same files as DIST_DIR, byte for byte
#    (both AARs, then every file);
#  - no file of either tree, nor any file inside its archives (AARs, jars,
#    zips), holds either checkout's path, the home folder or the host's name.
# Each comparison and search is also shown a tree it must refuse: one byte
# flipped in a copy of an AAR, and a checkout's path inside a jar inside a zip.
# One `ok:` or `FAIL:` line per check; exits 1 if one failed.
set -uo pipefail
# shellcheck source=../../scripts/stage_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/stage_lib.sh"
usage="usage: check_reproducible.sh SOURCE_DIR DIST_DIR WORK_DIR"
source_dir=${1:?$usage}
dist=${2:?$usage}
work=${3:?$usage}
source_dir=$(cd "$source_dir" && pwd)
dist=$(cd "$dist" && pwd)
shared=${MIVO_SHARED:-$source_dir/../shared}
shared=$(cd "$shared" && pwd)

rm -rf "$work"
copy=$work/elsewhere/at/another/depth/checkout-number-two
mkdir -p "$copy"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar --null -cf - -T -) | tar -xf - -C "$copy"
# The copy builds on its own: nothing of the source tree's build.
if ! (unset MIVO_BUILD; MIVO_SHARED=$shared "$copy/scripts/dist.sh" >"$copy.log" 2>&1); then
  fail "dist.sh from scratch in a checkout at another path and depth, in a build folder of its own"
  tail -20 "$copy.log"
  exit 1
fi
pass "dist.sh from scratch in a checkout at another path and depth, in a build folder of its own"
other=$copy/build/dist

list() { (cd "$1" && find . -type f | sort); }
# differing A B prints each file that the two trees do not hold alike: held
# by one only, or with other bytes.
differing() {
  local file
  diff <(list "$1") <(list "$2") | sed -n 's/^[<>] //p'
  while read -r file; do
    [ ! -f "$2/$file" ] || cmp -s "$1/$file" "$2/$file" || echo "$file"
  done < <(list "$1")
}
aars=$(cd "$dist" && find . -maxdepth 1 -name '*.aar' | sort | xargs)
for aar in $aars; do
  check "a clean build at another path gives the same bytes for ${aar#./}" cmp "$dist/$aar" "$other/$aar"
done
differ=$(differing "$dist" "$other")
if [ -z "$differ" ]; then
  pass "a clean build at another path gives the same $(list "$dist" | wc -l) files in build/dist, byte for byte"
else
  fail "files that differ between this checkout's build/dist and the clean build's: $(xargs <<<"$differ")"
fi
# The comparison must see one flipped byte, in an AAR's middle.
flipped=$work/flipped
cp -r "$dist" "$flipped"
victim=$(cd "$flipped" && find . -maxdepth 1 -name '*.aar' | sort | head -1)
python3 -c 'import sys; p=sys.argv[1]; d=bytearray(open(p,"rb").read()); d[len(d)//2]^=1; open(p,"wb").write(d)' \
  "$flipped/$victim"
check "the comparison names an AAR with one byte flipped" test "$(differing "$dist" "$flipped")" = "$victim"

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
traces=("$copy" "$source_dir")
[ -n "${HOME:-}" ] && [ "$HOME" != / ] && traces+=("$HOME")
host=$(hostname 2>/dev/null || true)
[ "${#host}" -ge 4 ] && traces+=("$host")
# traces_in TREE prints each trace found in a copy of TREE, unpacked, and
# where.
traces_in() {
  local searched trace hits
  searched=$work/search-$(basename "$1")
  rm -rf "$searched"
  cp -r "$1" "$searched"
  unpack "$searched"
  for trace in "${traces[@]}"; do
    hits=$(grep -rlaF -- "$trace" "$searched" | sed "s|$searched/||")
    [ -z "$hits" ] || echo "'$trace' in $(xargs <<<"$hits")"
  done
}
for tree in "$dist:this checkout's" "$other:the clean build's"; do
  found=$(traces_in "${tree%%:*}")
  if [ -z "$found" ]; then
    pass "no file in ${tree#*:} build/dist, nor inside its archives, holds a checkout's path, the home folder or the host name"
  else
    fail "traces of where it was built: $found"
  fi
done
# The search must find a path that only a jar inside a zip holds, compressed.
planted=$work/planted
mkdir -p "$planted"
python3 - "$planted/outer.zip" "$copy" <<'PY'
import io, sys, zipfile
inner = io.BytesIO()
with zipfile.ZipFile(inner, "w", zipfile.ZIP_DEFLATED) as jar:
    jar.writestr("META-INF/built-at.txt", f"built in {sys.argv[2]}\n" * 8)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as outer:
    outer.writestr("classes.jar", inner.getvalue())
PY
check "the search finds a checkout's path inside a jar inside a zip" \
  grep -qF "'$copy' in outer.zip.unpacked/classes.jar.unpacked/META-INF/built-at.txt" <<<"$(traces_in "$planted")"

[ "$stage_failed" -eq 0 ]
