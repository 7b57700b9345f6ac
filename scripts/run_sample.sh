#!/usr/bin/env bash
# The README's first command: installs what is missing, builds, and runs
# laplace_bench in run/ on the project's own sample image, or on the BMP given
# as the argument; the edge image is run/output.bmp either way. Each step is one line on stderr, with its output in
# run/setup.log (shown when it fails); stdout holds laplace_bench's two
# timing lines, and stderr ends with the edge image's path when the run wrote
# a new one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
run=$root/run
log=$run/setup.log

fail() {
  echo "run_sample.sh: $*" >&2
  exit 1
}

# The argument is checked before anything slow.
if (($# > 1)); then
  fail "usage: scripts/run_sample.sh [input.bmp]"
fi
input=
if (($#)); then
  [[ -e $1 ]] || fail "$1: No such file or directory"
  [[ ! -d $1 ]] || fail "$1: Is a directory"
  [[ -r $1 ]] || fail "$1: Permission denied"
  input=$(realpath -- "$1")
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

step "installing missing packages" "$root/scripts/install_deps.sh"
step "building" "$root/scripts/configure.sh" build
if [[ -z $input ]]; then
  input=$run/input.bmp
  step "drawing the sample image" "$root/build/make_sample" "$input"
fi

# The path is told only when this run wrote the file: laplace_bench replaces
# it by renaming a new file over it, so its inode and time both change.
output=$run/output.bmp
identity() { stat -c '%i %y' -- "$output" 2>/dev/null || true; }
before=$(identity)
cd "$run"
status=0
"$root/build/laplace_bench" "$input" "$output" || status=$?
if ((status != 0)); then
  echo "run_sample.sh: laplace_bench failed (exit status $status)" >&2
  exit "$status"
fi
[[ $(identity) != "$before" ]] || fail "laplace_bench wrote no new $output"
echo "edge image: $output" >&2
