#!/usr/bin/env bash
# Prints why each skipped test of the last CTest run in the given build folder
# was skipped: CTest's summary names them only. Tests skipped for the same
# reason share one line. Reads GoogleTest's "Skipped" messages from CTest's
# log of the run.
set -euo pipefail
if (($# != 1)); then
  echo "usage: scripts/show_skip_reasons.sh <build-dir>" >&2
  exit 2
fi
log=$1/Testing/Temporary/LastTest.log
[[ -f $log ]] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Testing: / { name = substr($0, index($0, "Testing: ") + 9); next }
  /: Skipped$/ { capturing = 1; reason = ""; next }
  capturing && /^\[  SKIPPED \]/ {
    if (reason == "") reason = "(no reason given)"
    if (!(reason in count)) { order[++reasons] = reason; first[reason] = name }
    count[reason]++
    capturing = 0
    next
  }
  capturing && NF { reason = reason (reason == "" ? "" : " ") $0 }
  END {
    for (i = 1; i <= reasons; i++) {
      r = order[i]
      others = count[r] > 1 ? sprintf(" and %d more", count[r] - 1) : ""
      printf "skipped: %s%s: %s\n", first[r], others, r
    }
  }
' "$log"
