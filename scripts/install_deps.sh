#!/usr/bin/env bash
# Installs from Debian's packages what building and running the program need,
# or with --all what the tests, benchmarks, sanitizers and fuzzing need too,
# and with --arm64 what the arm64 cross build and its tests under the emulator
# need (scripts/test_arm64.sh), skipping apt when everything is already there.
# Everything it prints goes to stderr, so that callers' stdout holds only
# their results. apt waits up to
# ten minutes for another install to finish, and this says so when it waits;
# a caller that logs stderr can have that notice on its own descriptor through
# INSTALL_DEPS_NOTICE_FD.
set -euo pipefail

usage="usage: scripts/install_deps.sh [--all] [--arm64]"
program_packages=(
  g++ make cmake
  libdevil-dev libcli11-dev nlohmann-json3-dev
)
# The tests read the device module with zstd and binutils, check BMPs against
# ImageMagick and every output format against Pillow and ImageMagick, run one
# test under valgrind; the sanitizer and fuzzing builds
# use clang; the benchmarks time OpenCV beside the fast filter; the docs
# time whole runs with hyperfine; tools/plot.py and its tests need matplotlib.
development_packages=(
  pkg-config libgtest-dev libbenchmark-dev
  libomp-dev clang libclang-rt-14-dev
  libzstd-dev binutils valgrind
  imagemagick python3-pil libopencv-dev hyperfine
  python3-matplotlib
)

# The cross compiler and the emulator; the arm64 libraries are downloaded by
# the test script into its sysroot, for which apt must know arm64 packages.
arm64_packages=(
  g++-aarch64-linux-gnu qemu-user-static
)

packages=("${program_packages[@]}")
arm64=false
for option in "$@"; do
  case $option in
    --all) packages+=("${development_packages[@]}") ;;
    --arm64)
      packages+=("${arm64_packages[@]}")
      arm64=true
      ;;
    *)
      echo "$usage" >&2
      exit 2
      ;;
  esac
done

lock_wait_seconds=600
apt_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock)

# True when another process holds one of apt's locks: /proc/locks names each
# held lock's inode, so no privilege is needed to ask.
apt_lock_held() {
  local lock inode
  for lock in "${apt_locks[@]}"; do
    [[ -e $lock ]] || continue
    inode=$(stat -c %i -- "$lock")
    awk -v inode="$inode" '{ n = split($6, id, ":"); if (id[n] == inode) found = 1 } END { exit !found }' \
      /proc/locks && return 0
  done
  return 1
}

notice() {
  if [[ -n ${INSTALL_DEPS_NOTICE_FD:-} ]]; then
    printf '(%s) ' "$*" >&"$INSTALL_DEPS_NOTICE_FD"
  else
    echo "install_deps.sh: $*" >&2
  fi
}

# apt with its lock timeout, telling first when another install holds the lock.
apt_get() {
  if apt_lock_held; then
    notice "waiting for another package install to finish, up to $((lock_wait_seconds / 60)) minutes"
  fi
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lock_wait_seconds" "$@" >&2
}

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
updated=false
if $arm64 && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "adding arm64 to apt's architectures, for the arm64 sysroot's packages" >&2
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
  apt_get update
  updated=true
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  $updated || apt_get update
  apt_get install -y --no-install-recommends "${missing[@]}"
fi
