#!/usr/bin/env bash
# Installs what is missing, builds (Release, with nvcc when the toolkit is
# there) into the given folder (default: build, taken from the project's root)
# and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build == /* ]] || build=$root/$build
"$root/scripts/install_deps.sh"
# The disassembler the SASS test reads the nvcc build with; only a build with
# the toolkit has machine code to read.
if command -v nvcc >/dev/null || [[ -x /usr/local/cuda/bin/nvcc ]]; then
  "$root/scripts/install_sass_tools.sh"
fi
"$root/scripts/configure.sh" "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
