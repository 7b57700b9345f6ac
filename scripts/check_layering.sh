#!/usr/bin/env bash
# Fails when a source file includes a header from a higher room than its own.
# The rooms of src/, lowest first; a room may include its own headers and
# those of any lower room. frame/ and files/ share a rank: neither needs the
# other.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/src"

rank() {
  case $1 in
    common) echo 0 ;;
    frame | files) echo 1 ;;
    cpu) echo 2 ;;
    standin) echo 3 ;;
    gpu) echo 4 ;;
    image) echo 5 ;;
    cli) echo 6 ;;
    report) echo 7 ;;
    .) echo 8 ;;  # the road: main and the timed passes
    *) echo "check_layering.sh: no rank for room $1" >&2; exit 2 ;;
  esac
}

bad=0
while IFS= read -r file; do
  room=$(dirname "$file")
  room=${room%%/*}
  own=$(rank "$room")
  while IFS= read -r header; do
    [[ $header == */* ]] || header=./$header
    target=${header%%/*}
    if (($(rank "$target") > own)); then
      echo "check_layering.sh: $file includes $header, from a higher room" >&2
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#include "\([^"]*\)".*/\1/p' "$file")
done < <(find . -name '*.h' -o -name '*.cpp' -o -name '*.cu' -o -name '*.inc' | sed 's#^\./##')
exit "$bad"
