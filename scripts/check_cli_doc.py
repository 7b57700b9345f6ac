#!/usr/bin/env python3
"""docs/cli.md against the program's --help: the same options and the same
exit statuses. The options are the first column of cli.md's option table
(`--device auto` gives `--device`) and the option names `--help` lists under
"Options:"; the statuses are the first column of cli.md's exit status table
and the numbers `--help` lists under "Exit status:".

Usage: check_cli_doc.py BINARY [CLI.md]   (default: docs/cli.md)

A cross build's test names its emulator in LAPLACE_BENCH_EMULATOR (the words
of CMake's cross-compiling emulator joined by "|"): the program runs under it.
"""

import os
import re
import subprocess
import sys
from pathlib import Path

CLI_MD = Path(__file__).resolve().parent.parent / "docs" / "cli.md"


def help_sections(binary):
    emulator = [word for word in os.environ.get("LAPLACE_BENCH_EMULATOR", "").split("|") if word]
    command = [*emulator, binary, "--help"]
    text = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout
    sections, name = {}, None
    for line in text.splitlines():
        if line and not line[0].isspace() and line.endswith(":"):
            name = line[:-1]
            sections[name] = []
        elif name and line.strip():
            sections[name].append(line)
        else:
            name = None if not line.strip() else name
    return sections


def help_options(sections):
    names = set()
    for line in sections.get("Options", []):
        # An option's line starts with its names ("  -h,--help", "  --repeat N"); its
        # description's continuation lines are indented further.
        match = re.match(r"^  (-[-\w,]+)", line)
        if match:
            names |= {name for name in match.group(1).split(",") if name}
    return names


def help_statuses(sections):
    return {m.group(1) for line in sections.get("Exit status", []) if (m := re.match(r"^  (\d+)  ", line))}


def table_first_cells(markdown, heading):
    """The first cells of the first table under the `## heading`."""
    section = re.search(rf"^## {re.escape(heading)}\n(.*?)(?=^## |\Z)", markdown, re.M | re.S)
    if not section:
        return []
    cells = []
    for line in section.group(1).splitlines():
        if line.startswith("|") and not re.match(r"^\|[-| ]+\|$", line):
            cells.append(line.split("|")[1].strip())
        elif cells and not line.startswith("|"):
            break
    return cells[1:]  # the header row


def main(arguments):
    if len(arguments) not in (1, 2):
        print("usage: scripts/check_cli_doc.py <laplace_bench> [cli.md]", file=sys.stderr)
        return 2
    sections = help_sections(arguments[0])
    markdown = Path(arguments[1] if len(arguments) == 2 else CLI_MD).read_text(encoding="utf-8")
    documented = set()
    for cell in table_first_cells(markdown, "Options"):
        documented |= set(re.findall(r"(?<![\w-])(--?[a-z][-a-z]*)", cell))
    statuses = {cell for cell in table_first_cells(markdown, "Exit status") if cell.isdigit()}
    failures = []
    for what, in_help, in_doc in (("option", help_options(sections), documented),
                                  ("exit status", help_statuses(sections), statuses)):
        if not in_help:
            failures.append(f"found no {what} in --help")
        failures += [f"{what} {name}: in --help, not in docs/cli.md" for name in sorted(in_help - in_doc)]
        failures += [f"{what} {name}: in docs/cli.md, not in --help" for name in sorted(in_doc - in_help)]
    for failure in failures:
        print(f"check_cli_doc: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
