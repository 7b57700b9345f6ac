#!/usr/bin/env bash
# The docs check: runs the README's and docs/' command blocks and compares
# the output they show with what the commands print (scripts/check_docs.py
# says how; docs/testing.md gives the mark-up).
# Usage: scripts/check_docs.sh <build-dir> [file.md ...]
set -euo pipefail
exec python3 "$(dirname "$0")/check_docs.py" "$@"
