#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Measures discovery on failing, lossy and crowded LANs, in the private test
# network: random loss of 30 % and 60 % both ways, a link delayed by
# 80 +- 40 ms each way, and 1 to 200 devices on one bridge. Writes the
# figures into docs/reliability.md. Not part of the tests, which keep one
# smoke case of each (faults-lab).
#   scripts/netfaults.sh [CALLS]   (default 50 calls a row)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

calls=${1:-50}
mivo_ensure_deps
say "building"
mivo_build_all >/dev/null

report=$(mktemp)
trap 'rm -f "$report"' EXIT
say "measuring in the private network ($calls calls a row; a few minutes)"
MIVO_LAB_BRIDGE_DEVICES=200 "$MIVO_ROOT/tests/netlab/netlab.sh" \
  "$MIVO_ROOT/tests/netfaults/measure.sh" "$MIVO_BUILD/x86_64" "$calls" "$report"
cat "$report"

# The section between the markers is replaced; the rest of the page stays.
doc=$MIVO_ROOT/docs/reliability.md
python3 - "$doc" "$report" <<'PY'
import sys
doc, report = sys.argv[1], sys.argv[2]
begin, end = "<!-- netfaults: begin -->", "<!-- netfaults: end -->"
text = open(doc).read()
body = open(report).read().rstrip("\n")
section = f"{begin}\n{body}\n{end}"
if begin in text:
    head, rest = text.split(begin, 1)
    text = head + section + rest.split(end, 1)[1]
else:
    text = text.rstrip("\n") + "\n\n## Failing, lossy and crowded LANs\n\n" + section + "\n"
open(doc, "w").write(text)
PY
say "wrote $doc"
