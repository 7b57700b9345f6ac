#!/usr/bin/env python3
"""The docs check: every command the README and docs/ show still runs, and
prints what they show.

Usage: check_docs.py BUILD-DIR [FILE.md ...]   (default: README.md docs/*.md)

The mark-up (docs/testing.md tells writers the same):

- A ```sh block is a bash script (set -euo pipefail), run from a scratch copy
  of the project's root whose build/ is BUILD-DIR and whose run/input.bmp is
  a fresh 1920x1080 sample, as after the first command. It must succeed.
- A fenced block without a language, or ```text or ```json, with nothing but
  blank lines between it and the ```sh block before it, is what that block
  prints: stdout and stderr together, as on a terminal.
- A line `<!-- docs-check: output of: COMMAND -->` right before such a block
  makes it what COMMAND prints, run the same way: for output shown after
  prose, or without its command. COMMAND's exit status is not checked; what
  it prints is (an error line is output too).
- A line `<!-- docs-check: skip: WHY -->` right before a block leaves it out,
  and a skipped ```sh block's output with it: commands that need a GPU,
  install packages or take minutes, and output no run here can give.
- Any other block without a language (or text, json) fails the check: shown
  output is either checked or says why not.

In a shown block a line `...` stands for any number of lines, none included,
and `...` inside a line for any text, so a doc may show an excerpt.

Before comparing, both sides are normalised line by line for what
legitimately differs from run to run and from machine to machine:
- every number with a decimal point (times, rates, ratios, versions), and an
  integer followed by a unit of time, of memory or file size (s, ms, us, ns,
  KB to GiB), a rate (GB/s, Mpixel/s), `Mpixel`, `times` or `%`: each
  becomes `#`;
- paths: the scratch root and the project's root are dropped, so commands
  read as run from the project's root; any other /tmp path becomes <tmp>;
- the fast CPU filter's build (AVX-512, AVX2 or baseline) and its thread
  count, which follow the processor;
- why `--device auto` took the host stand-in (no toolkit in the build, no
  driver on the machine), and `--version`'s CUDA runtime and driver values;
- runs of blanks, which follow the width of the figures in a table.
Exact byte counts (a frame's bytes, a copy's size) and everything else are
compared as they are. A ```json block is compared by its keys alone: every
key path (`summary.gpu_seconds.median`, array elements merged) must be in
both documents; values are the run's.

On a difference the check names the block's file and line and the command,
shows the difference of the normalised lines, then prints what the command
prints now, so the fix is to put that (or an excerpt with `...`) into the
doc. Exit status 0 when every block runs and matches, 1 otherwise, 2 on bad
usage.
"""

import difflib
import json
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BLOCK_TIMEOUT_S = 300
OUTPUT_LANGS = ("", "text", "json")
MARKER = re.compile(r"^<!-- docs-check: (skip|output of): (.+?) -->$")
FENCE = re.compile(r"^```(\w*)\s*$")

# (pattern, replacement) pairs, applied in order to every line of both sides.
# The variable parts of a figure go before the numbers do.
NORMALISE = [
    (re.compile(r"x86-64-v4 \(AVX-512\)|x86-64-v3 \(AVX2\)|baseline \(SSE2\)"), "<cpu build>"),
    (re.compile(r"\b\d+ threads?\b"), "# threads"),
    (re.compile(r"host stand-in \((?:built without the CUDA toolkit|no NVIDIA driver is installed)\)"),
     "host stand-in (<why>)"),
    (re.compile(r"^(CUDA runtime \(built with\)|CUDA driver \(found\)): .*"), r"\1: <this build's>"),
    (re.compile(r"/tmp/\S*"), "<tmp>"),
    (re.compile(r"\d+(?:\.\d+)+(?:e[-+]?\d+)?"), "#"),
    (re.compile(r"\b\d+(?= ?(?:s|ms|us|ns|KB|kB|KiB|MB|MiB|GB|GiB|GB/s|Mpixel|Mpixel/s|times)\b| ?%)"), "#"),
    (re.compile(r"\s+"), " "),
]


def normalise(text, roots=()):
    lines = []
    for line in text.splitlines():
        for root in roots:
            line = line.replace(root + "/", "").replace(root, ".")
        for pattern, replacement in NORMALISE:
            line = pattern.sub(replacement, line)
        lines.append(line.strip())
    while lines and not lines[-1]:
        lines.pop()
    return lines


def line_matches(shown, printed):
    if "..." not in shown:
        return shown == printed
    parts = [re.escape(part) for part in shown.split("...")]
    return re.fullmatch(".*".join(parts), printed) is not None


def lines_match(shown, printed):
    """Whether the shown lines, `...` lines standing for any lines, give the printed ones."""
    # reachable[j]: the shown lines so far can give the first j printed lines.
    reachable = [True] + [False] * len(printed)
    for line in shown:
        if line == "...":
            for j in range(1, len(printed) + 1):
                reachable[j] = reachable[j] or reachable[j - 1]
        else:
            reachable = [False] + [reachable[j - 1] and line_matches(line, printed[j - 1])
                                   for j in range(1, len(printed) + 1)]
    return reachable[-1]


def key_paths(document, prefix=""):
    paths = set()
    if isinstance(document, dict):
        for key, value in document.items():
            path = f"{prefix}.{key}" if prefix else key
            paths.add(path)
            paths |= key_paths(value, path)
    elif isinstance(document, list):
        for element in document:
            paths |= key_paths(element, prefix + "[]")
    return paths


def json_difference(shown, printed):
    """The difference between two JSON texts' keys, as lines; empty when they agree."""
    try:
        shown_keys = key_paths(json.loads(shown))
    except json.JSONDecodeError as error:
        return [f"the block is not JSON: {error}"]
    try:
        printed_keys = key_paths(json.loads(printed))
    except json.JSONDecodeError as error:
        return [f"the command printed no JSON document: {error}"]
    return ([f"- {key}   (shown, no longer printed)" for key in sorted(shown_keys - printed_keys)] +
            [f"+ {key}   (printed, not shown)" for key in sorted(printed_keys - shown_keys)])


def text_difference(shown, printed, roots):
    shown_lines, printed_lines = normalise(shown), normalise(printed, roots)
    if lines_match(shown_lines, printed_lines):
        return []
    if "..." not in shown:
        return list(difflib.unified_diff(shown_lines, printed_lines, "shown", "printed", lineterm="", n=2))
    # A diff against an excerpt marks every elided line: name the shown lines instead.
    missing = [line for line in shown_lines
               if line != "..." and not any(line_matches(line, printed_line) for printed_line in printed_lines)]
    if missing:
        return ["shown, not printed: " + line for line in missing]
    return ["every shown line is printed, but not in this order, or not next to each other"]


class Block:
    def __init__(self, path, line, lang, body, marker):
        self.path, self.line, self.lang, self.body, self.marker = path, line, lang, body, marker
        self.after_sh = None  # the ```sh block it directly follows, if any

    def where(self):
        return f"{self.path}:{self.line}"


def read_blocks(path, shown_as):
    """The fenced blocks of a markdown file, each with the marker line before it."""
    blocks, marker, previous_sh = [], None, None
    lines = Path(path).read_text(encoding="utf-8").splitlines()
    index = 0
    while index < len(lines):
        line = lines[index]
        fence = FENCE.match(line)
        if fence:
            start, body = index + 1, []
            index += 1
            while index < len(lines) and lines[index].rstrip() != "```":
                body.append(lines[index])
                index += 1
            block = Block(shown_as, start, fence.group(1), "\n".join(body) + "\n", marker)
            block.after_sh = previous_sh
            blocks.append(block)
            previous_sh = block if block.lang == "sh" else None
            marker = None
        elif MARKER.match(line):
            marker = MARKER.match(line).groups()
            previous_sh = None
        elif line.strip():
            marker, previous_sh = None, None
        index += 1
    return blocks


class Checker:
    def __init__(self, build):
        self.build = build
        self.failures = 0
        self.run_count = 0
        self.compared = 0
        self.scratch = Path(tempfile.mkdtemp(prefix="check_docs."))
        (self.scratch / "build").symlink_to(build)
        for shared in ("scripts", "tools"):
            (self.scratch / shared).symlink_to(ROOT / shared)
        (self.scratch / "run").mkdir()
        # The size the first command draws, so that shown sizes and byte counts hold.
        subprocess.run([str(build / "make_sample"), str(self.scratch / "run" / "input.bmp"), "1920", "1080"],
                       check=True)
        self.roots = (str(self.scratch), str(ROOT), str(build))

    def run(self, script, strict):
        self.run_count += 1
        options = ["-euo", "pipefail"] if strict else ["-o", "pipefail"]
        try:
            done = subprocess.run(["bash", *options, "-c", script], cwd=self.scratch,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=BLOCK_TIMEOUT_S)
        except subprocess.TimeoutExpired as expired:
            return None, (expired.output or b"").decode(errors="replace") + f"\n(stopped after {BLOCK_TIMEOUT_S} s)"
        return done.returncode, done.stdout.decode(errors="replace")

    def fail(self, block, what, details, printed=None):
        self.failures += 1
        print(f"check_docs: {block.where()}: {what}", file=sys.stderr)
        for line in details:
            print(f"  {line}", file=sys.stderr)
        if printed is not None:
            print("  it prints now:", file=sys.stderr)
            print("  ----8<----", file=sys.stderr)
            print(printed.rstrip("\n"), file=sys.stderr)
            print("  ---->8----", file=sys.stderr)

    def compare(self, block, command, printed):
        self.compared += 1
        if block.lang == "json":
            difference = json_difference(block.body, printed)
        else:
            difference = text_difference(block.body, printed, self.roots)
        if difference:
            commands = ["$ " + line for line in command.strip().splitlines()]
            self.fail(block, "the output shown is not what this prints:", commands + difference, printed)

    def check_file(self, path, shown_as):
        outputs = {}  # a ```sh block's line -> (exit status, what it printed)
        for block in read_blocks(path, shown_as):
            kind, text = block.marker or (None, None)
            if kind == "skip":
                continue
            if block.lang == "sh":
                status, printed = self.run(block.body, strict=True)
                outputs[block.line] = printed
                if status != 0:
                    self.fail(block, f"the commands fail (exit status {status}):",
                              block.body.rstrip("\n").splitlines(), printed)
                continue
            if block.lang not in OUTPUT_LANGS:
                continue
            if kind == "output of":
                _, printed = self.run(text, strict=False)
                self.compare(block, text, printed)
            elif block.after_sh is not None:
                if block.after_sh.marker is None and block.after_sh.line in outputs:
                    self.compare(block, block.after_sh.body, outputs[block.after_sh.line])
            else:
                self.fail(block, "shown output with no command: put `<!-- docs-check: output of: COMMAND -->`"
                                 " or `<!-- docs-check: skip: WHY -->` on the line before it", [])


def main(arguments):
    if not arguments:
        print("usage: scripts/check_docs.sh <build-dir> [file.md ...]", file=sys.stderr)
        return 2
    build = Path(arguments[0]).resolve()
    if not all(os.access(build / program, os.X_OK) for program in ("laplace_bench", "make_sample")):
        print(f"check_docs: {build} has no laplace_bench and make_sample", file=sys.stderr)
        return 2
    files = [Path(name).resolve() for name in arguments[1:]] or \
        [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
    checker = Checker(build)
    try:
        for path in files:
            shown_as = path.relative_to(ROOT) if path.is_relative_to(ROOT) else path
            checker.check_file(path, shown_as)
    finally:
        subprocess.run(["rm", "-rf", "--", str(checker.scratch)], check=False)
    print(f"check_docs: {checker.run_count} commands run, {checker.compared} output blocks compared, "
          f"{checker.failures} failing")
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
