#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# clang-format over the whole tree and clang-tidy over the library's sources,
# both with zero findings, and the license line in every source file's header.
# Needs the x86_64 build's compile commands.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$MIVO_ROOT"

status=0
mapfile -t sources < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' '*.c' '*.java' 2>/dev/null || find include src tests tools fuzz bench java -name '*.[ch]' -o -name '*.cpp' -o -name '*.java')
if clang-format --dry-run --Werror "${sources[@]}"; then
  echo "ok: clang-format, ${#sources[@]} files"
else
  echo "FAIL: clang-format (run: clang-format -i \$(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' '*.c' '*.java'))"
  status=1
fi

mapfile -t library < <(git ls-files --cached --others --exclude-standard 'src/*.cpp' 2>/dev/null || find src -name '*.cpp')
if clang-tidy --quiet -p "$MIVO_BUILD/x86_64" --warnings-as-errors='*' "${library[@]}" 2>/dev/null; then
  echo "ok: clang-tidy, ${#library[@]} files"
else
  echo "FAIL: clang-tidy"
  status=1
fi

# Every tracked source (C, C++, Java, Kotlin, CMake, shell, Python, and
# scripts run by their #! line) carries the license line; the fixtures show
# the check refuses a file without it.
mapfile -t licensed < <(git ls-files --cached --others --exclude-standard |
  while read -r f; do
    case $f in
      tests/license/fixtures/*) ;;
      *.c | *.cpp | *.h | *.java | *.kt | *.cmake | */CMakeLists.txt | CMakeLists.txt | *.sh | *.py) echo "$f" ;;
      *) [ -f "$f" ] && [ "$(head -c 2 "$f" | tr -d '\000')" = '#!' ] && echo "$f" ;;
    esac
  done)
refused=0 fixtures=(tests/license/fixtures/*.in)
for fixture in "${fixtures[@]}"; do
  scripts/check_spdx.sh "$fixture" >/dev/null || refused=$((refused + 1))
done
if ! scripts/check_spdx.sh "${licensed[@]}"; then
  echo "FAIL: license line"
  status=1
elif [ "$refused" -ne "${#fixtures[@]}" ]; then
  echo "FAIL: license line: the check accepted $((${#fixtures[@]} - refused)) of ${#fixtures[@]} fixtures it must refuse"
  status=1
else
  echo "ok: license line, ${#licensed[@]} files; ${#fixtures[@]} fixtures refused"
fi
exit $status
