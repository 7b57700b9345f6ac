#!/usr/bin/env bash
# One end-to-end run under valgrind memcheck: any memory error, or a block
# the program lost, fails the test. On the stand-in: a CUDA driver is
# outside what memcheck can judge.
#   valgrind_run.sh <laplace_bench> <make_sample>
set -euo pipefail
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$2" "$folder/input.bmp" 97 61
cd "$folder"
# --cpu both: valgrind's CPU has no AVX-512, so the fast filter runs its AVX2
# build here, checked against the reference (exit status 1 if they differ).
valgrind --quiet --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect "$1" --device standin --cpu both >/dev/null
test -s output.bmp
