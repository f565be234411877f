#!/usr/bin/env bash
# clang-format over the whole tree and clang-tidy over the library's sources,
# both with zero findings. Needs the x86_64 build's compile commands.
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
exit $status
