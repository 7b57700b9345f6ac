#!/usr/bin/env bash
# Installs what is missing for everything, builds every target (Release, with
# nvcc when the toolkit is there, tests and benchmarks on even where the first
# command configured them off) into the given folder (default: build, taken
# from the project's root) and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build == /* ]] || build=$root/$build
"$root/scripts/install_deps.sh" --all
# The disassembler the SASS test reads the nvcc build with; only a build with
# the toolkit has machine code to read.
if command -v nvcc >/dev/null || [[ -x /usr/local/cuda/bin/nvcc ]]; then
  "$root/scripts/install_sass_tools.sh"
fi
"$root/scripts/configure.sh" "$build" -DLAPLACE_BENCH_TESTS=ON -DLAPLACE_BENCH_BENCHMARKS=ON
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
