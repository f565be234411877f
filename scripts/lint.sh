#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# clang-format over the whole tree and clang-tidy over the library's sources,
# both with zero findings; shellcheck -x at warning level over every shell
# script, with zero findings; and the license line in every source file's
# header. Needs the x86_64 build's compile commands.
set -euo pipefail
# shellcheck source=stage_lib.sh
source "$(dirname "$0")/stage_lib.sh"
cd "$MIVO_ROOT"

mapfile -t sources < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' '*.c' '*.java' 2>/dev/null || find include src tests tools fuzz bench java -name '*.[ch]' -o -name '*.cpp' -o -name '*.java')
if clang-format --dry-run --Werror "${sources[@]}"; then
  pass "clang-format, ${#sources[@]} files"
else
  fail "clang-format (run: clang-format -i \$(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' '*.c' '*.java'))"
fi

mapfile -t library < <(git ls-files --cached --others --exclude-standard 'src/*.cpp' 2>/dev/null || find src -name '*.cpp')
if clang-tidy --quiet -p "$MIVO_BUILD/x86_64" --warnings-as-errors='*' "${library[@]}" 2>/dev/null; then
  pass "clang-tidy, ${#library[@]} files"
else
  fail "clang-tidy"
fi

# is_script FILE: FILE starts with a #! line.
is_script() { [ -f "$1" ] && [ "$(head -c 2 "$1" | tr -d '\000')" = '#!' ]; }

# Every shell script, by its name or its #! line (the fixtures are not
# scripts of ours). The files each one sources are read with it (-x), found
# beside it (.shellcheckrc). The fixture shows a finding is refused.
mapfile -t shell_scripts < <(git ls-files --cached --others --exclude-standard |
  while read -r f; do
    case $f in
      tests/license/fixtures/* | tests/lint/fixtures/*) ;;
      *.sh) echo "$f" ;;
      *) is_script "$f" && head -1 "$f" | grep -qE '^#!.*\b(ba)?sh\b' && echo "$f" ;;
    esac
  done)
if shellcheck -x -S warning "${shell_scripts[@]}"; then
  pass "shellcheck -x -S warning, ${#shell_scripts[@]} scripts"
else
  fail "shellcheck -x -S warning"
fi
refuses "shellcheck refuses a script that goes on where cd failed" "SC2164" \
  shellcheck -x -S warning tests/lint/fixtures/unchecked-cd.sh.in

# Every tracked source (C, C++, Java, Kotlin, CMake, shell, Python, and
# scripts run by their #! line) carries the license line; the fixtures show
# the check refuses a file without it.
mapfile -t licensed < <(git ls-files --cached --others --exclude-standard |
  while read -r f; do
    case $f in
      tests/license/fixtures/*) ;;
      *.c | *.cpp | *.h | *.java | *.kt | *.cmake | */CMakeLists.txt | CMakeLists.txt | *.sh | *.py) echo "$f" ;;
      *) is_script "$f" && echo "$f" ;;
    esac
  done)
refused=0 fixtures=(tests/license/fixtures/*.in)
for fixture in "${fixtures[@]}"; do
  scripts/check_spdx.sh "$fixture" >/dev/null || refused=$((refused + 1))
done
if ! scripts/check_spdx.sh "${licensed[@]}"; then
  fail "license line"
elif [ "$refused" -ne "${#fixtures[@]}" ]; then
  fail "license line: the check accepted $((${#fixtures[@]} - refused)) of ${#fixtures[@]} fixtures it must refuse"
else
  pass "license line, ${#licensed[@]} files; ${#fixtures[@]} fixtures refused"
fi
stage_end
