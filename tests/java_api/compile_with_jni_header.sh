#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# compile_with_jni_header.sh JAVAC JAVA_SOURCE ENTRY_SOURCE CXX [FLAG...]:
# generates the JNI header of JAVA_SOURCE with `javac -h` and compiles
# ENTRY_SOURCE with that header included first, so that the compiler sees
# the Java declaration's C signature beside the entry's definition.
set -euo pipefail
javac=$1 java_source=$2 entry=$3 cxx=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$javac" --release 7 -nowarn -Xlint:-options -h "$work/include" -d "$work/classes" "$java_source"
headers=("$work"/include/*.h)
[ -e "${headers[0]}" ] || { echo "javac -h wrote no header for $java_source"; exit 1; }
echo "header: $(basename "${headers[0]}"): $(grep -A1 '^JNIEXPORT' "${headers[0]}" | tr -s ' \n' ' ')"
"$cxx" "$@" -fsyntax-only -include "${headers[0]}" "$entry"
echo "compiled $(basename "$entry") against it"
