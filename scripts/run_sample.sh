#!/usr/bin/env bash
# The README's first command: installs what building and running need, builds
# the program and the sample maker alone, and runs laplace_bench in run/ on
# the project's own sample image, or on the BMP given as the argument; the
# edge image is run/output.bmp either way. Each step is one line on stderr,
# with its output in run/setup.log (shown when it fails); stdout holds
# laplace_bench's two timing lines, and stderr ends with the edge image's path
# when the run wrote a new one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
run=$root/run
log=$run/setup.log
build=$root/build
start=$PWD

fail() {
  echo "run_sample.sh: $*" >&2
  exit 1
}

# The argument is checked before anything slow, down to its BMP signature.
if (($# > 1)); then
  fail "usage: scripts/run_sample.sh [input.bmp]"
fi
input=
if (($#)); then
  [[ -e $1 ]] || fail "$1: No such file or directory"
  [[ ! -d $1 ]] || fail "$1: Is a directory"
  [[ -r $1 ]] || fail "$1: Permission denied"
  [[ $(head -c 2 -- "$1" | od -An -c | tr -d ' ') == BM ]] ||
    fail "$1: not a BMP file (it does not start with \"BM\"); laplace_bench reads BMP only"
  input=$(realpath -- "$1")
fi

# Where CMake looks for nvcc, in its order.
nvcc=${CUDACXX:-$(command -v nvcc || true)}
[[ -n $nvcc || ! -x /usr/local/cuda/bin/nvcc ]] || nvcc=/usr/local/cuda/bin/nvcc
if [[ -z $nvcc ]]; then
  echo "run_sample.sh: no nvcc: the GPU path is not built (host stand-in only); install Debian's" \
    "nvidia-cuda-toolkit or NVIDIA's CUDA 11.8 or newer, then rerun with CUDACXX=/path/to/nvcc" >&2
fi

mkdir -p "$run"
: >"$log"

# Runs a command with its output in the log, as one line "<step>... done".
step() {
  local what=$1
  shift
  printf '%s... ' "$what" >&2
  if "$@" >>"$log" 2>&1; then
    echo done >&2
    return
  fi
  echo failed >&2
  echo "run_sample.sh: $what failed; the end of $log:" >&2
  tail -n 25 "$log" >&2
  exit 1
}

# A fresh build folder is configured without the tests and benchmarks; one
# the test command configured keeps its settings, and only the two targets
# are built either way.
configure_and_build() {
  local lean=()
  [[ -f $build/CMakeCache.txt ]] || lean=(-DLAPLACE_BENCH_TESTS=OFF -DLAPLACE_BENCH_BENCHMARKS=OFF)
  cmake -S "$root" -B "$build" "${lean[@]}" &&
    cmake --build "$build" -j "$(nproc)" --target laplace_bench make_sample
}

INSTALL_DEPS_NOTICE_FD=3 step "installing packages" "$root/scripts/install_deps.sh" 3>&2
step "building" configure_and_build
if [[ -z $input ]]; then
  input=$run/input.bmp
  step "drawing the sample image" "$build/make_sample" "$input"
fi

# The path is told only when this run wrote the file: laplace_bench replaces
# it by renaming a new file over it, so its inode and time both change.
output=$run/output.bmp
identity() { stat -c '%i %y' -- "$output" 2>/dev/null || true; }
before=$(identity)
cd "$run"
status=0
"$build/laplace_bench" "$input" "$output" || status=$?
if ((status != 0)); then
  echo "run_sample.sh: laplace_bench failed (exit status $status)" >&2
  exit "$status"
fi
[[ $(identity) != "$before" ]] || fail "laplace_bench wrote no new $output"
echo "edge image: $(realpath --relative-base="$start" -- "$output")" >&2
