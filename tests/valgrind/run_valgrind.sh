#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# run_valgrind.sh PROGRAM: runs PROGRAM under memcheck with descriptor
# tracking, and fails on any memory error, any leak, or any socket or file
# that the program itself left open at exit (inherited ones do not count).
set -euo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
valgrind --quiet --track-fds=yes --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --error-exitcode=3 --log-file="$log" "$@" || status=$?
cat "$log"
grep -E '^==[0-9]+== FILE DESCRIPTORS' "$log" || true
# Each open descriptor is reported with where it was opened; an inherited
# one says so on its next line.
leaked=$(awk '/Open (file descriptor|AF_)/ {open=$0; getline; if ($0 !~ /inherited from parent/) print open}' "$log")
if [ -n "$leaked" ]; then
  echo "FAIL: descriptors left open at exit:"
  echo "$leaked"
  exit 1
fi
[ "$status" -eq 0 ] || { echo "FAIL: valgrind or the program reported errors ($status)"; exit 1; }
echo "ok: no memory errors, no leaks, no descriptor left open"
