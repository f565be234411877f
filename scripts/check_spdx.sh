#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_spdx.sh FILE...: every FILE names the project's license with an
# `SPDX-License-Identifier: Apache-2.0` line in its header comment, that is,
# a comment line (`//`, `#`, ` *` inside a leading `/*`, or a one-line
# `/* ... */`) among its first five lines. Names each file that lacks one and exits 1 if any does.
set -euo pipefail
status=0
for f in "$@"; do
  if ! head -n 5 -- "$f" | grep -qE '^((//|#| \*) SPDX-License-Identifier: Apache-2\.0|/\* SPDX-License-Identifier: Apache-2\.0 \*/)$'; then
    echo "no SPDX-License-Identifier: Apache-2.0 line in the header comment: $f"
    status=1
  fi
done
exit $status
