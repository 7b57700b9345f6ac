#!/usr/bin/env bash
# Runs every ```sh block of the README and docs/ as a script, as a reader
# would after the first command: from a copy of the project's root whose
# build/ is the given build folder and whose run/input.bmp is a fresh sample.
# A block right after a line "<!-- docs-check: skip: <why> -->" is left out
# (GPU-only commands, placeholders, installs and builds, long measurements).
# Fails naming the file and line of every block that fails, with its output.
set -euo pipefail
if (($# != 1)); then
  echo "usage: scripts/check_docs.sh <build-dir>" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd -P)
build=$(realpath -- "$1")
[[ -x $build/laplace_bench && -x $build/make_sample ]] ||
  { echo "check_docs.sh: $build has no laplace_bench and make_sample" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
ln -s "$build" "$scratch/build"
ln -s "$root/scripts" "$scratch/scripts"
mkdir "$scratch/run"
# A small picture keeps the repeated runs short; the commands do not care.
"$build/make_sample" "$scratch/run/input.bmp" 320 240

# Prints each runnable block as "<file>:<line>" followed by its lines, the
# blocks separated by a NUL byte.
extract_blocks() {
  awk '
    /^<!-- docs-check: skip:.*-->$/ { skip = 1; next }
    !inside && /^```sh$/ { inside = 1; start = FNR; body = ""; next }
    inside && /^```$/ {
      if (!skip) printf "%s:%d\n%s%c", FILENAME, start, body, 0
      inside = 0; skip = 0; next
    }
    inside { body = body $0 "\n"; next }
    NF { skip = 0 }
  ' "$@"
}

cd "$root"
failed=0
checked=0
while IFS= read -r -d '' block; do
  where=${block%%$'\n'*}
  script=${block#*$'\n'}
  checked=$((checked + 1))
  if ! output=$(cd "$scratch" && bash -euo pipefail -c "$script" 2>&1); then
    echo "check_docs.sh: the block at $where fails:" >&2
    echo "$script" | sed 's/^/  | /' >&2
    echo "$output" | tail -n 20 | sed 's/^/  > /' >&2
    failed=1
  fi
done < <(extract_blocks README.md docs/*.md)

echo "check_docs.sh: $checked command blocks run"
exit "$failed"
