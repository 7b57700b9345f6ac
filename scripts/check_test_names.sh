#!/usr/bin/env bash
# Fails on CTest names that cannot be tracked from build to build: 160
# characters or more, a parameter GoogleTest printed ("# GetParam() = ..."),
# or a bare index where a parameterised suite lacks a name generator. The
# build folder (default: build) is taken from the project's root when relative.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build == /* ]] || build=$root/$build

listing=$(ctest --test-dir "$build" -N)
bad=$(sed -n 's/^ *Test *#[0-9]*: //p' <<<"$listing" |
  awk 'length($0) >= 160 || /GetParam|#/ || /\/[0-9]+$/')
if [[ -n $bad ]]; then
  echo "check_test_names.sh: CTest names unfit to track from build to build:" >&2
  echo "$bad" >&2
  exit 1
fi
