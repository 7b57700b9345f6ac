#!/usr/bin/python3
# Debian's interpreter: python3-matplotlib is installed for it, not for a
# python3 that another installation may put first on PATH.
"""Draws a laplace_bench JSON document as a chart, PNG or SVG by the name.

A sweep (laplace_bench --sweep ... --json FILE) becomes two panels: time
against megapixels and throughput (Mpixel/s) against megapixels, log-log, one
line per series with its min-max, and the crossovers starred on the time
panel and listed in a table under both. A single run (--json FILE) becomes
bars: the CPU filters beside each GPU pass stacked as upload, kernel and
download. A failed run or point is marked on the chart and named on stderr.

Exit status: 0 the chart is written; 1 it could not be written; 2 a bad
command line or a document that cannot be used (or has no point to draw);
3 a document of another schema version; 4 the chart is written, but the
document records a failed run or point, marked on it.

    tools/plot.py RUN.json -o CHART.png
"""

import argparse
import itertools
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

import bench_json  # noqa: E402

STANDIN = "host stand-in: CPU time"
FORMATS = (".png", ".svg")
# Beyond this many points a line's markers and whiskers would bury it: the
# min-max becomes a shaded band, which also draws in one go.
MARKED_POINTS = 40
# A chart is about a thousand pixels wide: more points than this are drawn
# in groups of neighbours, so that a sweep of 100,000 points takes seconds.
DRAWN_POINTS = 1000
FAILED = "tab:red"


def link_text(document):
    """The link and clocks NVML read before the passes, or None."""
    readings = document.get("link_and_clocks")
    reading = readings.get("before") if isinstance(readings, dict) else None
    if not isinstance(reading, dict):
        return None
    parts = []
    if reading.get("pcie_generation") and reading.get("pcie_width"):
        parts.append(f"PCIe {reading['pcie_generation']} x{reading['pcie_width']}")
    for name, key in (("SM", "sm_clock_mhz"), ("memory", "memory_clock_mhz")):
        if reading.get(key):
            parts.append(f"{name} {reading[key]} MHz")
    return ", ".join(parts) or None


def shown(text):
    """Text from the document as it reads: a "$" would start matplotlib's math."""
    return text.replace("$", r"\$")


def device_text(document):
    """The device as the title names it: name, link and clocks when known."""
    device = document["device"]
    if device["standin"]:
        return STANDIN
    link = link_text(document)
    return shown(device["name"]) + (f", {link}" if link else "")


class Line:
    """One series across the sweep: whole passes, or a serial pass's kernel step."""

    def __init__(self, key, name, kernel_only, colour):
        self.key, self.name, self.kernel_only, self.colour = key, name, kernel_only, colour
        self.xs, self.medians, self.lows, self.highs = [], [], [], []
        self.failed = []  # (megapixels, seconds or None) where the series failed

    def add(self, megapixels, summary, scale):
        self.xs.append(megapixels)
        self.medians.append(summary["median"] * scale)
        self.lows.append(summary["min"] * scale)
        self.highs.append(summary["max"] * scale)


def sweep_lines(document):
    """The lines in the order the series first appear, each kernel step after its pass.

    The kernel step is the kernel alone only on one stream; on streams it is
    what the kernels add to the interval, so it makes no line there."""
    lines = {}
    colours = itertools.cycle(plt.rcParams["axes.prop_cycle"].by_key()["color"])
    for point in document["points"]:
        failed = set(bench_json.failed_series(point))
        x = point["megapixels"]
        for key, series in point["series"].items():
            if key not in lines:
                lines[key] = Line(key, shown(series["name"]), False, next(colours))
                if series["gpu"] and series["streams"] == 1:
                    lines[key + "_kernel"] = Line(key + "_kernel",
                                                  lines[key].name + " kernel only", True,
                                                  lines[key].colour)
            if series["seconds"]:
                lines[key].add(x, series["seconds"], 1.0)
            if key in failed:
                lines[key].failed.append((x, series["seconds"] and series["seconds"]["median"]))
            kernel = lines.get(key + "_kernel")
            if kernel and series["gpu"] and series["streams"] == 1 and series["kernel_ms"]:
                kernel.add(x, series["kernel_ms"], 1e-3)
    return [line for line in lines.values() if line.xs or line.failed]


def log_interpolate(xs, ys, x):
    """y at x on the straight log-log line through the bracketing points."""
    for (x0, y0), (x1, y1) in zip(zip(xs, ys), zip(xs[1:], ys[1:])):
        if x0 <= x <= x1:
            if x1 == x0 or y0 <= 0 or y1 <= 0:
                return y0
            share = (math.log(x) - math.log(x0)) / (math.log(x1) - math.log(x0))
            return math.exp(math.log(y0) + share * (math.log(y1) - math.log(y0)))
    return ys[0] if ys and x <= xs[0] else None


def grouped(xs, ys, lows, highs):
    """At most DRAWN_POINTS points: each group of neighbours keeps its middle
    point's median and its own lowest min and highest max, so that the band
    loses no outlier."""
    step = -(-len(xs) // DRAWN_POINTS)
    if step == 1:
        return xs, ys, lows, highs
    starts = range(0, len(xs), step)
    middles = [min(start + step // 2, len(xs) - 1) for start in starts]
    return ([xs[i] for i in middles], [ys[i] for i in middles],
            [min(lows[start:start + step]) for start in starts],
            [max(highs[start:start + step]) for start in starts])


def draw_line(axes, line, xs, ys, lows, highs):
    style = "--" if line.kernel_only else "-"
    if len(line.xs) > MARKED_POINTS:
        axes.plot(xs, ys, style, color=line.colour, label=line.name, linewidth=1.2)
        axes.fill_between(xs, lows, highs, color=line.colour, alpha=0.15, linewidth=0)
    else:
        axes.errorbar(xs, ys, yerr=[[y - low for y, low in zip(ys, lows)],
                                         [high - y for y, high in zip(ys, highs)]],
                      fmt="o" + style, color=line.colour, capsize=3, markersize=4,
                      label=line.name)


def throughput(megapixels, seconds):
    return [x / s if s > 0 else math.nan for x, s in zip(megapixels, seconds)]


def crossover_rows(document, names):
    """The crossover table: a row per GPU line, a column per CPU filter."""
    gpus, cpus, cells = [], [], {}
    for crossover in document["crossovers"]:
        gpu, cpu = crossover["gpu"], crossover["cpu"]
        gpus += [gpu] if gpu not in gpus else []
        cpus += [cpu] if cpu not in cpus else []
        cells[gpu, cpu] = shown(crossover["text"])
    return ([names.get(gpu, shown(gpu)) for gpu in gpus],
            [f"ahead of {names.get(cpu, shown(cpu))} from" for cpu in cpus],
            [[cells.get((gpu, cpu), "-") for cpu in cpus] for gpu in gpus])


def draw_sweep(document, failure):
    lines = sweep_lines(document)
    names = {line.key: line.name for line in lines}
    rows, columns, cells = crossover_rows(document, names)
    show_table = bool(cells) and not failure
    # The legend has a column of its own and the crossovers a table of their
    # own, so that no label lies over a line or over another label.
    rows_high = 0.6 + 0.25 * len(cells) if show_table else 0.0
    figure = plt.figure(figsize=(16, 6.5 + rows_high), layout="constrained")
    grid = figure.add_gridspec(2, 3, width_ratios=[5, 5, 2.2],
                               height_ratios=[6.5, max(rows_high, 0.01)])
    time_axes, rate_axes = figure.add_subplot(grid[0, 0]), figure.add_subplot(grid[0, 1])
    legend_axes = figure.add_subplot(grid[0, 2])
    legend_axes.axis("off")
    for line in lines:
        if line.xs:
            xs, medians, lows, highs = grouped(line.xs, line.medians, line.lows, line.highs)
            draw_line(time_axes, line, xs, medians, lows, highs)
            # The fastest repetition gives the highest rate.
            draw_line(rate_axes, line, xs, throughput(xs, medians), throughput(xs, highs),
                      throughput(xs, lows))
        for x, seconds in line.failed:
            where = seconds if seconds else (line.medians[-1] if line.medians else None)
            if where:
                time_axes.plot([x], [where], "X", color=FAILED, markersize=10)
    failed_xs = {x for line in lines for x, _ in line.failed}
    for failed_x in failed_xs:
        for axes in (time_axes, rate_axes):
            axes.axvline(failed_x, color=FAILED, linestyle=":", linewidth=1.5)
    if failed_xs:
        time_axes.plot([], [], "X", color=FAILED, markersize=10, linestyle=":",
                       label="a series failed at this point")
    if show_table:
        draw_crossovers(document, time_axes, {line.key: line for line in lines})
        table_axes = figure.add_subplot(grid[1, :])
        table_axes.axis("off")
        table = table_axes.table(cellText=cells, rowLabels=rows, colLabels=columns,
                                 loc="upper center", cellLoc="left")
        table.auto_set_font_size(False)
        table.set_fontsize(8)
        table_axes.set_title("crossovers: the size from which each GPU line stays ahead",
                             fontsize=9)
    for axes, label in ((time_axes, "time (s), median with min-max"),
                        (rate_axes, "throughput (Mpixel/s), from the median, with min-max")):
        axes.set_xscale("log")
        axes.set_yscale("log")
        axes.set_xlabel("image size (megapixels)")
        axes.set_ylabel(label)
        axes.grid(True, which="both", alpha=0.3)
    handles, labels = time_axes.get_legend_handles_labels()
    legend_axes.legend(handles, labels, fontsize=8, loc="upper left", borderaxespad=0)
    points = document["points"]
    sizes = f"{bench_json.size_name(points[0])} to {bench_json.size_name(points[-1])}"
    figure.suptitle(f"laplace_bench sweep, {sizes}\n{device_text(document)}")
    if failure and cells:
        failure += "; crossovers from part of the sweep left out"
    mark_failure(figure, failure)
    return figure


def draw_crossovers(document, axes, lines):
    """A star on each GPU line where it gets ahead; the table gives the figures."""
    for crossover in document["crossovers"]:
        line = lines.get(crossover["gpu"])
        where = crossover["megapixels"]
        if where is None or line is None:
            continue
        y = log_interpolate(line.xs, line.medians, where)
        if y is None:
            continue
        axes.plot([where], [y], marker="*", markersize=13, color=line.colour,
                  markeredgecolor="black", linestyle="none")
    axes.plot([], [], marker="*", markersize=13, color="white", markeredgecolor="black",
              linestyle="none", label="crossover, in its line's colour (table below)")


def mark_failure(figure, failure):
    """The failure under the chart, where the layout keeps room for it."""
    if failure:
        figure.supxlabel(f"FAILED: {shown(failure)}", color=FAILED, fontsize=10)


def draw_run(document, failure):
    point = document["points"][0]
    figure, axes = plt.subplots(figsize=(8, 5.5), layout="constrained")
    step_colours = dict(zip(bench_json.STEPS, ("tab:cyan", "tab:green", "tab:purple")))
    cpu_colours = itertools.cycle(("tab:blue", "tab:orange", "tab:brown", "tab:pink",
                                   "tab:olive"))
    labels = []
    for position, (key, series) in enumerate(point["series"].items()):
        tag = bench_json.device_tag(key)
        labels.append(shown(series["name"]) + (f"\non {tag}" if tag else ""))
        seconds = series["seconds"]
        if key in bench_json.failed_series(point):
            labels[-1] += "\n(failed)"
            axes.axvspan(position - 0.4, position + 0.4, facecolor="none", edgecolor=FAILED,
                         hatch="//")
            axes.text(position, 0, "failed", color=FAILED, ha="center", va="bottom",
                      backgroundcolor="white")
        elif series["gpu"] and all(series[step] for step in bench_json.STEPS):
            bottom = 0.0
            for step in bench_json.STEPS:
                value = series[step]["median"]
                axes.bar([position], [value], bottom=[bottom], color=step_colours[step],
                         label="GPU " + step[:-3])
                bottom += value
        elif seconds:
            value = seconds["median"] * 1e3
            axes.bar([position], [value], yerr=[[value - seconds["min"] * 1e3],
                                                 [seconds["max"] * 1e3 - value]],
                     capsize=4, label=labels[-1], color=next(cpu_colours))
    axes.set_xticks(range(len(labels)))
    axes.set_xticklabels(labels, fontsize=8)
    axes.set_ylabel("time (ms), median")
    handles, names = axes.get_legend_handles_labels()
    unique = dict(zip(names, handles))  # the steps once, not once a GPU pass
    axes.legend(unique.values(), unique.keys(), fontsize=8)
    axes.set_title(f"laplace_bench, {bench_json.size_name(point)}\n{device_text(document)}")
    mark_failure(figure, failure)
    return figure


def draw(document):
    """The figure for a checked document with at least one point."""
    failure = bench_json.failure(document)
    if document["kind"] == "sweep":
        return draw_sweep(document, failure)
    return draw_run(document, failure)


def refuse(message, status):
    print(f"plot.py: {bench_json.one_line(message)}", file=sys.stderr)
    return status


def main(argv=None):
    parser = argparse.ArgumentParser(prog="plot.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("run", metavar="RUN.json", help="a document written by --json")
    parser.add_argument("-o", "--output", required=True, metavar="CHART",
                        help="the chart to write, .png or .svg")
    arguments = parser.parse_args(argv)
    extension = os.path.splitext(arguments.output)[1].lower()
    if extension not in FORMATS:
        parser.error("the chart's name must end in .png or .svg")
    try:
        document = bench_json.read(arguments.run)
    except bench_json.Unusable as error:
        return refuse(f"{arguments.run}: {error}", bench_json.refusal_status(error))
    failure = bench_json.failure(document)
    if not document["points"]:
        return refuse(f"{arguments.run}: no point to draw"
                      + (f": {failure}" if failure else ""), bench_json.UNUSABLE_STATUS)
    figure = draw(document)
    try:
        figure.savefig(arguments.output, format=extension[1:])
    except OSError as error:
        return refuse(f"{arguments.output}: {error.strerror or error}", 1)
    finally:
        plt.close(figure)
    if failure:
        return refuse(f"{arguments.run}: {failure}: marked on the chart",
                      bench_json.FAILED_STATUS)
    return 0


if __name__ == "__main__":
    sys.exit(main())
