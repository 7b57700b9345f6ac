#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages, skipping
# the apt run when everything is already there. Everything it prints goes to
# stderr, so that callers' stdout holds only their results.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libdevil-dev libcli11-dev nlohmann-json3-dev
  libgtest-dev libbenchmark-dev
  libomp-dev clang libclang-rt-14-dev
  libzstd-dev binutils valgrind
  imagemagick
  python3-matplotlib
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update >&2
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends \
    "${missing[@]}" >&2
fi
