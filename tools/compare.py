#!/usr/bin/python3
"""Compares two laplace_bench JSON documents figure by figure.

Two runs are paired by figure (CPU pass, GPU pass, each step); two sweeps
point by point (same size) and variant by variant. Each pair is printed with
its ratio AFTER/BEFORE. A change is significant only when it is larger than
the spread (min to max of the repetitions) of both runs and than --threshold
percent of the BEFORE median. Devices and options that differ are named.

Exit status: 0 no figure got significantly slower; 1 at least one did (named
at the end); 2 the documents cannot be read or compared.

    tools/compare.py BEFORE.json AFTER.json [--threshold 5]
"""

import argparse
import json
import sys

# Options that change what is measured; the file names do not.
COMPARED_OPTIONS = ("input", "repeat", "device", "streams", "cpu", "sweep", "repeat_adapts",
                    "warmup", "gpu")
DEVICE_FIELDS = ("standin", "name", "index", "pci_bus_id", "compute_capability_major",
                 "compute_capability_minor", "memory_bytes")


def is_summary(value):
    return isinstance(value, dict) and {"min", "median", "max"} <= value.keys()


def figures_of(document):
    """{figure name: summary} for every timed figure of the document."""
    figures = {}
    if "points" in document:
        for point in document["points"]:
            size = f"{point['width']}x{point['height']}"
            for key, series in point["series"].items():
                for field, value in series.items():
                    if is_summary(value):
                        figures[f"{size} {key} {field}"] = value
    else:
        for field, value in document.get("summary", {}).items():
            if is_summary(value):
                figures[field] = value
    return figures


def differences(before, after, fields):
    return [f"{field} {before.get(field)!r} -> {after.get(field)!r}" for field in fields
            if before.get(field) != after.get(field)]


def compare(before, after, threshold):
    """The report's lines and the names of the figures significantly slower."""
    lines = []
    device_changes = differences(before.get("device", {}), after.get("device", {}), DEVICE_FIELDS)
    if device_changes:
        lines.append("devices differ: " + "; ".join(device_changes))
    option_changes = differences(before.get("options", {}), after.get("options", {}),
                                 COMPARED_OPTIONS)
    if "image" in before and "image" in after:
        option_changes += differences(before["image"], after["image"], ("width", "height"))
    if option_changes:
        lines.append("options differ: " + "; ".join(option_changes))
    for name, document in (("before", before), ("after", after)):
        if document.get("device", {}).get("standin"):
            lines.append(f"{name}: host stand-in, its GPU figures are CPU time")
    old, new = figures_of(before), figures_of(after)
    slower = []
    width = max((len(name) for name in old), default=6)
    lines.append(f"{'figure':<{width}}  {'before':>11}  {'after':>11}  {'ratio':>6}")
    for name in old:
        if name not in new:
            continue
        a, b = old[name], new[name]
        change = b["median"] - a["median"]
        spread = max(a["max"] - a["min"], b["max"] - b["min"])
        ratio = b["median"] / a["median"] if a["median"] > 0 else float("inf")
        significant = abs(change) > spread and abs(change) > threshold / 100 * a["median"]
        verdict = ""
        if significant:
            verdict = "  slower" if change > 0 else "  faster"
            if change > 0:
                slower.append(name)
        lines.append(f"{name:<{width}}  {a['median']:>11.6g}  {b['median']:>11.6g}  "
                      f"{ratio:>6.3f}{verdict}")
    for name, only, other in (("before", old, new), ("after", new, old)):
        missing = [figure for figure in only if figure not in other]
        if missing:
            lines.append(f"only {name}: " + ", ".join(missing))
    if slower:
        lines.append(f"significantly slower (beyond {threshold:g}% and the spread): "
                     + ", ".join(slower))
    else:
        lines.append(f"no figure significantly slower (beyond {threshold:g}% and the spread)")
    return lines, slower


def load(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("before", metavar="BEFORE.json")
    parser.add_argument("after", metavar="AFTER.json")
    parser.add_argument("--threshold", type=float, default=5.0, metavar="PERCENT",
                        help="smallest change that counts, in percent (default 5)")
    arguments = parser.parse_args(argv)
    try:
        before, after = load(arguments.before), load(arguments.after)
    except (OSError, ValueError) as error:
        print(f"compare.py: {error}", file=sys.stderr)
        return 2
    if ("points" in before) != ("points" in after):
        print("compare.py: one document is a sweep and the other a single run", file=sys.stderr)
        return 2
    lines, slower = compare(before, after, arguments.threshold)
    print("\n".join(lines))
    return 1 if slower else 0


if __name__ == "__main__":
    sys.exit(main())
