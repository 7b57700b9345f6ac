#!/usr/bin/env bash
# Configures laplace_bench with nvcc_12_4 (beside this script), which plays
# CUDA 12.4's nvcc, and compiles the device code with it: by default the
# build takes what that nvcc offers; a list naming an architecture it does not
# know stops the configuration, as the real one would.
# Usage: build_with_old_nvcc.sh <source dir> <work dir> <real nvcc> [<host compiler>]
set -euo pipefail
source_dir=$1
work=$2
export LAPLACE_REAL_NVCC=$3
host_compiler=${4:-}
nvcc=$(cd "$(dirname "$0")" && pwd)/nvcc_12_4
configure=(cmake -S "$source_dir" -G "Unix Makefiles" -DCMAKE_CUDA_COMPILER="$nvcc"
  -DLAPLACE_BENCH_TESTS=OFF -DLAPLACE_BENCH_BENCHMARKS=OFF)
# The real nvcc may need the host compiler the enclosing build was given.
[[ -z $host_compiler ]] || configure+=(-DCMAKE_CUDA_HOST_COMPILER="$host_compiler")
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "FAIL: $1; the end of $2:"
  tail -n 40 "$2"
  exit 1
}

# Shows the stand-in for the old nvcc refuses what CUDA 12.4 does not know,
# and that a list the user gives is used as given.
if "${configure[@]}" -B "$work/listed" -DCMAKE_CUDA_ARCHITECTURES="75;100" >"$work/listed.log" 2>&1; then
  fail "configuring for 75;100 succeeded" "$work/listed.log"
fi
grep -q "Unsupported gpu architecture 'compute_100'" "$work/listed.log" ||
  fail "configuring for 75;100 failed for another reason" "$work/listed.log"

"${configure[@]}" -B "$work/default" >"$work/default.log" 2>&1 ||
  fail "configuring by default failed" "$work/default.log"
expected="CUDA device code: sm_75 sm_80 sm_86 sm_87 sm_89 sm_90, PTX compute_90"
grep -qF "$expected" "$work/default.log" || fail "no '$expected'" "$work/default.log"
make -C "$work/default/src" gpu/gpu_path_cuda.cu.o >"$work/build.log" 2>&1 ||
  fail "compiling the device code failed" "$work/build.log"
echo "configured and compiled with the CUDA 12.4 nvcc: $expected"
