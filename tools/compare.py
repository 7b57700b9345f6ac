#!/usr/bin/python3
"""Compares two laplace_bench JSON documents figure by figure.

Two runs are paired by series and figure (each series' seconds and a GPU
pass's steps); two sweeps point by point (same size), then so. Each pair is
printed with its ratio AFTER/BEFORE. A change is significant only when it is
larger than the spread (min to max of the repetitions) of both runs and than
--threshold percent of the BEFORE median. Devices and options that differ
are named; a run on several devices (--device cuda:all) pairs each further
device's series by its key ("gpu_reference@cuda:1") and names its device's
changes by its tag.

Exit status: 0 no figure got significantly slower; 1 at least one did (named
at the end); 2 a bad command line, a document that cannot be read or used,
or a sweep against a run; 3 a document of another schema version; 4 a
document records a failed run or point, which no comparison can pass.

    tools/compare.py BEFORE.json AFTER.json [--threshold 5]
"""

import argparse
import sys

import bench_json

# Options that change what is measured; the file names do not.
COMPARED_OPTIONS = ("input", "repeat", "device", "streams", "cpu", "sweep", "repeat_adapts",
                    "warmup", "gpu")
DEVICE_FIELDS = ("standin", "name", "index", "pci_bus_id", "compute_capability_major",
                 "compute_capability_minor", "memory_bytes")


def figures_of(document):
    """{figure name: summary} for every timed figure of the document."""
    figures = {}
    sweep = document["kind"] == "sweep"
    for point in document["points"]:
        size = bench_json.size_name(point) + " " if sweep else ""
        for key, series in point["series"].items():
            for field in ("seconds",) + (bench_json.STEPS if series["gpu"] else ()):
                if series[field] is not None:
                    figures[f"{size}{key} {field}"] = series[field]
    return figures


def devices_of(document):
    """{tag: device}: the first device as "", each further one (--device
    cuda:all) by its tag."""
    devices = {"": document["device"]}
    for more in document.get("more_devices", []):
        devices[more["tag"]] = more["device"]
    return devices


def differences(before, after, fields):
    return [f"{field} {before.get(field)!r} -> {after.get(field)!r}" for field in fields
            if before.get(field) != after.get(field)]


def sizes_of(document):
    """A plain run's image size, the one thing its options do not name."""
    if document["kind"] == "run" and document["points"]:
        return {"size": bench_json.size_name(document["points"][0])}
    return {}


def compare(before, after, threshold):
    """The report's lines and the names of the figures significantly slower."""
    lines = []
    old_devices, new_devices = devices_of(before), devices_of(after)
    device_changes = []
    for tag in dict.fromkeys(list(old_devices) + list(new_devices)):
        changes = differences(old_devices.get(tag, {}), new_devices.get(tag, {}), DEVICE_FIELDS)
        device_changes += [(tag + ": " if tag else "") + change for change in changes]
    if device_changes:
        lines.append("devices differ: " + "; ".join(device_changes))
    option_changes = differences(before["options"], after["options"], COMPARED_OPTIONS)
    option_changes += differences(sizes_of(before), sizes_of(after), ("size",))
    if option_changes:
        lines.append("options differ: " + "; ".join(option_changes))
    for name, document in (("before", before), ("after", after)):
        if document["device"]["standin"]:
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


def threshold_percent(text):
    """--threshold: a finite number of percent, at least 0."""
    try:
        value = float(text)
    except ValueError:
        value = None
    if value is None or not 0 <= value <= bench_json.LARGEST:
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite number of at least 0")
    return value


def refuse(message):
    print(f"compare.py: {bench_json.one_line(message)}", file=sys.stderr)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="compare.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("before", metavar="BEFORE.json")
    parser.add_argument("after", metavar="AFTER.json")
    parser.add_argument("--threshold", type=threshold_percent, default=5.0, metavar="PERCENT",
                        help="smallest change that counts, in percent (default 5)")
    arguments = parser.parse_args(argv)
    documents = []
    for path in (arguments.before, arguments.after):
        try:
            documents.append(bench_json.read(path))
        except bench_json.Unusable as error:
            refuse(f"{path}: {error}")
            return bench_json.refusal_status(error)
    before, after = documents
    if before["kind"] != after["kind"]:
        refuse("one document is a sweep and the other a single run")
        return bench_json.UNUSABLE_STATUS
    lines, slower = compare(before, after, arguments.threshold)
    print("\n".join(lines))
    failures = [(path, bench_json.failure(document))
                for path, document in ((arguments.before, before), (arguments.after, after))]
    failures = [(path, why) for path, why in failures if why]
    for path, why in failures:
        refuse(f"{path}: {why}: its figures are no measurement to compare")
    if failures:
        return bench_json.FAILED_STATUS
    return 1 if slower else 0


if __name__ == "__main__":
    sys.exit(main())
