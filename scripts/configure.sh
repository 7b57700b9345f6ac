#!/usr/bin/env bash
# Configures and builds into the given folder (default: build). A relative
# folder is taken from the project's root, wherever this is called from;
# further arguments go to CMake's configure step. CMake finds nvcc on PATH,
# through CUDACXX, or in /usr/local/cuda; without it the GPU path builds for
# the host stand-in only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
shift || true
[[ $build == /* ]] || build=$root/$build

cmake -S "$root" -B "$build" "$@"
cmake --build "$build" -j "$(nproc)"
