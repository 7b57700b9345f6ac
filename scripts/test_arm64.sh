#!/usr/bin/env bash
# The arm64 build and its tests, on an x86-64 Debian host: fills a sysroot
# inside the build folder (default: build-arm64, taken from the project's
# root) from Debian's arm64 packages (downloaded and unpacked, never
# installed: DevIL's arm64 package cannot be installed beside the amd64
# one), cross-builds with g++-aarch64-linux-gnu for the stand-in (no device
# code), and runs the tests under qemu-aarch64-static, the tests that start
# the program starting it through the emulator too. Timings under the
# emulator mean nothing; nothing here measures one.
#
# Left to a native arm64 run (listed in `left_out` below, with why): the
# benchmarks (not built here) and the few tests that check what qemu-user
# does not emulate: page residency, address-space limits, the death tests
# that start the test program again without the emulator, valgrind, and the
# docs' commands. The Python tools' tests are host code the x86-64 run
# already covers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-arm64}
[[ $build == /* ]] || build=$root/$build
started=$SECONDS

"$root/scripts/install_deps.sh" --all --arm64

# The libraries the program and its tests link, and everything they need at
# run time; the headers-only libraries come along for their CMake files. The
# compiler's own C and C++ development files stay the cross toolchain's, so
# the arm64 -dev packages of glibc and the kernel headers are left out.
sysroot=$build/sysroot
wanted=(libdevil-dev libdevil1c2 libgtest-dev libgomp1 libstdc++6 libc6)
headers_only=(libcli11-dev nlohmann-json3-dev)
list_file=$build/sysroot.packages
mkdir -p "$build"
packages=$(
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "${wanted[@]/%/:arm64}" |
    grep -E '^[a-z0-9].*:arm64$' |
    grep -Ev '^(libc6-dev|linux-libc-dev|libcrypt-dev|libnsl-dev|libtirpc-dev|libc-dev-bin|rpcsvc-proto):' |
    sort -u
)
if [[ ! -f $sysroot/.complete || $(cat "$list_file") != "$packages" ]]; then
  echo "test_arm64.sh: filling $sysroot from $(wc -w <<<"$packages") arm64 packages" >&2
  rm -rf "$sysroot" "$build/debs"
  mkdir -p "$sysroot" "$build/debs"
  # shellcheck disable=SC2086 # one package a word
  (cd "$build/debs" && apt-get download $packages "${headers_only[@]}" >&2)
  for deb in "$build"/debs/*.deb; do dpkg -x "$deb" "$sysroot"; done
  rm -rf "$build/debs"
  printf '%s\n' "$packages" >"$list_file"
  touch "$sysroot/.complete"
fi

# ccache, where installed, keeps a second run's build short.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" "${launcher[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DLAPLACE_BENCH_SYSROOT="$sysroot" -DLAPLACE_BENCH_CUDA=OFF -DLAPLACE_BENCH_TESTS=ON \
  -DLAPLACE_BENCH_BENCHMARKS=OFF
cmake --build "$build" -j "$(nproc)"

# Left to a native arm64 run, with why: whole test programs by their label
# (tests/CMakeLists.txt labels each test with its program's name), single
# cases by their CTest name. Everything else runs, end-to-end tests included.
left_out_labels=(
  # valgrind cannot run an emulated program
  valgrind
  # the docs' commands start the program without the emulator
  docs_commands
  # Python on the host, which the x86-64 run already covers
  tools
)
left_out=(
  # mincore reports the emulator's own host pages, not the program's
  'Threads/PrefaultForWriting\..*' 'Sizes/MapFreshBlock\..*'
  # RLIMIT_AS holds the emulator's own reservations back, not the program's
  'HeldBackThreads\.StacksCountInTheMemoryCheck' 'Limits/HeldBackThreads\..*/address_space_limit'
  'Sweep\.SkipsASizeBeyondTheMemoryBudget'
  # GoogleTest's threadsafe death tests start the arm64 test program again,
  # natively: the kernel cannot run it
  'StandinTraceDeathTest\..*' 'BlockTest\.SyncthreadsWithoutSharedMemoryEndsTheProcessSayingWhy'
)
excluded=$(IFS='|' && echo "^(${left_out[*]})\$")
excluded_labels=$(IFS='|' && echo "^(${left_out_labels[*]})\$")

# CTest's summary closes the run; the skipped tests' reasons follow it.
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -E "$excluded" -LE "$excluded_labels" ||
  status=$?
"$root/scripts/show_skip_reasons.sh" "$build"
echo "test_arm64.sh: arm64 build and tests under qemu took $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s" >&2
exit "$status"
