#!/usr/bin/python3
# Debian's interpreter: python3-matplotlib is installed for it, not for a
# python3 that another installation may put first on PATH.
"""Draws a laplace_bench JSON document as a chart, PNG or SVG by the name.

A sweep (laplace_bench --sweep ... --json FILE) becomes time against
megapixels on log-log axes, one line per variant with min-max whiskers, the
crossovers marked. A single run (--json FILE) becomes bars: the CPU filters
beside the GPU pass stacked as upload, kernel and download.

    tools/plot.py RUN.json -o CHART.png
"""

import argparse
import json
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

STANDIN = "host stand-in: CPU time"


def link_text(document):
    """The link and clocks NVML read before the passes, or None."""
    reading = (document.get("link_and_clocks") or {}).get("before")
    if not reading:
        return None
    parts = []
    if reading.get("pcie_generation") and reading.get("pcie_width"):
        parts.append(f"PCIe {reading['pcie_generation']} x{reading['pcie_width']}")
    for name, key in (("SM", "sm_clock_mhz"), ("memory", "memory_clock_mhz")):
        if reading.get(key):
            parts.append(f"{name} {reading[key]} MHz")
    return ", ".join(parts) or None


def device_text(document):
    """The device as the title names it: name, link and clocks when known."""
    device = document["device"]
    if device.get("standin"):
        return STANDIN
    link = link_text(document)
    return device.get("name", "unknown device") + (f", {link}" if link else "")


def is_sweep(document):
    return "points" in document


def sweep_series(document):
    """Series keys and names in the order of the first point."""
    order = []
    for point in document["points"]:
        for key, series in point["series"].items():
            if key not in (k for k, _ in order):
                order.append((key, series["name"]))
    return order


def log_interpolate(xs, ys, x):
    """y at x on the straight log-log line through the bracketing points."""
    for (x0, y0), (x1, y1) in zip(zip(xs, ys), zip(xs[1:], ys[1:])):
        if x0 <= x <= x1:
            if x1 == x0:
                return y0
            share = (math.log(x) - math.log(x0)) / (math.log(x1) - math.log(x0))
            return math.exp(math.log(y0) + share * (math.log(y1) - math.log(y0)))
    return ys[0] if ys and x <= xs[0] else None


def draw_sweep(document):
    figure, axes = plt.subplots(figsize=(9, 6))
    lines = {}
    for key, name in sweep_series(document):
        xs, medians, lows, highs = [], [], [], []
        for point in document["points"]:
            series = point["series"].get(key)
            if not series or not series.get("seconds"):
                continue
            seconds = series["seconds"]
            xs.append(point["megapixels"])
            medians.append(seconds["median"])
            lows.append(seconds["median"] - seconds["min"])
            highs.append(seconds["max"] - seconds["median"])
        if not xs:
            continue
        style = "--" if series_is_kernel_only(document, key) else "-"
        axes.errorbar(xs, medians, yerr=[lows, highs], fmt="o" + style, capsize=3,
                      label=name, markersize=4)
        lines[key] = (xs, medians)
    names = dict(sweep_series(document))
    marked = 0
    for crossover in document.get("crossovers", []):
        where = crossover.get("megapixels")
        gpu = lines.get(crossover["gpu"])
        if where is None or gpu is None:
            continue
        y = log_interpolate(gpu[0], gpu[1], where)
        if y is None:
            continue
        axes.plot([where], [y], marker="*", markersize=12, color="black", linestyle="none",
                  label=None if marked else "crossover: the GPU ahead from here")
        # Crossovers near one another get their notes one under the other.
        axes.annotate(f"{names.get(crossover['gpu'])} < {names.get(crossover['cpu'])}: "
                      f"{where:.2g} MP", (where, y), textcoords="offset points",
                      xytext=(8, -12 - 11 * marked), fontsize=7)
        marked += 1
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("image size (megapixels)")
    axes.set_ylabel("time (s), median with min-max")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(fontsize=8)
    points = document["points"]
    sizes = (f"{points[0]['width']}x{points[0]['height']} to "
             f"{points[-1]['width']}x{points[-1]['height']}") if points else "no point"
    axes.set_title(f"laplace_bench sweep, {sizes}\n{device_text(document)}")
    return figure


def series_is_kernel_only(document, key):
    for point in document["points"]:
        if key in point["series"]:
            return point["series"][key].get("kernel_only", False)
    return False


def median(summary):
    return summary["median"] if summary else None


def draw_run(document):
    summary = document["summary"]
    figure, axes = plt.subplots(figsize=(7, 5))
    cpu_name = "fast CPU" if document["options"].get("cpu") == "fast" else "CPU reference"
    bars = [(cpu_name, summary.get("cpu_seconds"))]
    if summary.get("fast_cpu_seconds"):
        bars.append(("fast CPU", summary["fast_cpu_seconds"]))
    position = 0
    for name, seconds in bars:
        if not seconds:
            continue
        value = seconds["median"] * 1e3
        axes.bar([position], [value], yerr=[[value - seconds["min"] * 1e3],
                                             [seconds["max"] * 1e3 - value]],
                 capsize=4, label=name)
        position += 1
    bottom = 0.0
    for step in ("upload_ms", "kernel_ms", "download_ms"):
        value = median(summary.get(step))
        if value is None:
            continue
        axes.bar([position], [value], bottom=[bottom], label="GPU " + step[:-3])
        bottom += value
    labels = [name for name, seconds in bars if seconds] + (["GPU pass"] if bottom else [])
    axes.set_xticks(range(len(labels)))
    axes.set_xticklabels(labels)
    axes.set_ylabel("time (ms), median")
    axes.legend(fontsize=8)
    image = document["image"]
    axes.set_title(f"laplace_bench, {image['width']}x{image['height']}\n"
                   f"{device_text(document)}")
    return figure


def draw(document):
    """The figure for a sweep or a single run."""
    return draw_sweep(document) if is_sweep(document) else draw_run(document)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("run", metavar="RUN.json", help="a document written by --json")
    parser.add_argument("-o", "--output", required=True, metavar="CHART",
                        help="the chart to write, .png or .svg")
    arguments = parser.parse_args(argv)
    if not arguments.output.endswith((".png", ".svg")):
        parser.error("the chart's name must end in .png or .svg")
    try:
        with open(arguments.run, encoding="utf-8") as file:
            document = json.load(file)
    except (OSError, ValueError) as error:
        print(f"plot.py: {arguments.run}: {error}", file=sys.stderr)
        return 1
    figure = draw(document)
    figure.tight_layout()
    try:
        figure.savefig(arguments.output)
    except OSError as error:
        print(f"plot.py: {arguments.output}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
