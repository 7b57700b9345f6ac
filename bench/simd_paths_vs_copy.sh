#!/usr/bin/env bash
# Each vector path of the fast CPU filter the processor runs against the copy
# floor (copy_floor, built from the project's performance notes), over a
# 3840x2160 frame on 1 and 2 threads: the two programs in alternating rounds
# (copy, filter, copy, filter, ...), each printing its best of 21 passes, and
# per path and thread count the median of the rounds' ratios filter / copy.
# Only the ratios carry over: a shared machine's speed drifts between runs.
# usage: bench/simd_paths_vs_copy.sh [build folder, default build] [rounds, default 7]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
rounds=${2:-7}
[[ $build == /* ]] || build=$root/$build
for program in copy_floor fast_filter_floor; do
  if [[ ! -x $build/$program ]]; then
    echo "simd_paths_vs_copy.sh: no $build/$program: build the target $program" >&2
    exit 1
  fi
done

# "N threads: ... X ms" lines to "N X", one a thread count.
milliseconds() { sed -n 's/^\([0-9]*\) threads: .* \([0-9.]*\) ms.*/\1 \2/p'; }

lscpu | sed -n 's/^Model name: *//p' | sed 's/^/processor: /'
echo "path threads filter_ms copy_ms filter/copy (medians of $rounds alternating rounds)"
for path in $("$build/fast_filter_floor" --list); do
  for ((round = 0; round < rounds; ++round)); do
    # One program after the other: two process substitutions would run both
    # at once, each slowing the other. copy_floor's exit status is a byte of
    # its copy (so that the copy is not optimised away), not a failure.
    copy=$({ "$build/copy_floor" || true; } | milliseconds)
    filter=$("$build/fast_filter_floor" "$path" | milliseconds | cut -d' ' -f2)
    paste -d' ' <(echo "$copy") <(echo "$filter")
  done | awk -v path="$path" '
    { n[$1]++; copy[$1, n[$1]] = $2; filter[$1, n[$1]] = $3; ratio[$1, n[$1]] = $3 / $2 }
    function median(values, t, count,   sorted, i, j, v) {
      for (i = 1; i <= count; i++) sorted[i] = values[t, i]
      for (i = 2; i <= count; i++) {
        v = sorted[i]
        for (j = i - 1; j >= 1 && sorted[j] > v; j--) sorted[j + 1] = sorted[j]
        sorted[j + 1] = v
      }
      return count % 2 ? sorted[(count + 1) / 2] : (sorted[count / 2] + sorted[count / 2 + 1]) / 2
    }
    END {
      for (t = 1; t in n; t++)
        printf "%s %d %.2f %.2f %.2f\n", path, t, median(filter, t, n[t]), median(copy, t, n[t]),
          median(ratio, t, n[t])
    }'
done
