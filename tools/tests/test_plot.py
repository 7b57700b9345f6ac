"""plot.py: a valid PNG and SVG from a sweep and from a single run; a sweep's
time and throughput panels with one line per series, the crossovers starred
and tabled, no label over another; a failed run or point marked and named;
large sweeps drawn in groups that keep their outliers; documents it cannot
use refused with one line and their own exit status."""

import copy
import itertools
import pathlib
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import matplotlib.pyplot as plt

import tool_fixtures
import plot


def drawn_lines(axes):
    """The lines drawn from data, by label: the errorbar containers' or the plain lines'."""
    lines = {c.get_label(): c.lines[0] for c in axes.containers}
    lines.update({line.get_label(): line for line in axes.get_lines()
                  if not line.get_label().startswith("_") and len(line.get_xdata()) > 1})
    return lines


class Plot(unittest.TestCase):
    def setUp(self):
        self.sweep = tool_fixtures.load("sweep.json")
        self.run = tool_fixtures.load("run.json")
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.addCleanup(plt.close, "all")

    def plot(self, document, chart="chart.png"):
        """plot.py's exit status, stderr and the chart's path."""
        source = tool_fixtures.write(self.folder.name, "in.json", document)
        chart = f"{self.folder.name}/{chart}"
        status, _, err = tool_fixtures.run_tool(plot.main, [source, "-o", chart])
        return status, err, chart

    def assert_valid(self, png, svg):
        pixels = plt.imread(png)
        self.assertGreater(pixels.shape[0], 100)
        self.assertGreater(pixels.shape[1], 100)
        self.assertTrue(ElementTree.parse(svg).getroot().tag.endswith("svg"))

    def test_both_formats_whatever_the_case_of_the_name(self):
        for document in (self.sweep, self.run):
            for png, svg in (("chart.png", "chart.svg"), ("CHART.PNG", "Chart.Svg")):
                charts = []
                for name in (png, svg):
                    status, err, chart = self.plot(document, name)
                    self.assertEqual(status, 0, err)
                    charts.append(chart)
                self.assert_valid(*charts)

    def test_sweep_time_and_throughput_per_series_and_the_crossovers(self):
        figure = plot.draw(self.sweep)
        time_axes, rate_axes = figure.axes[0], figure.axes[1]
        series = self.sweep["points"][0]["series"]
        # Each series, and each serial GPU pass's kernel step on its own.
        names = {s["name"] for s in series.values()} | {
            s["name"] + " kernel only" for s in series.values() if s["gpu"] and s["streams"] == 1}
        self.assertEqual(len(names), 8)
        for axes in (time_axes, rate_axes):
            self.assertEqual(set(drawn_lines(axes)), names)
            self.assertEqual((axes.get_xscale(), axes.get_yscale()), ("log", "log"))
        # Throughput is megapixels over the median.
        point = self.sweep["points"][2]
        rate = drawn_lines(rate_axes)["CPU reference"].get_ydata()[2]
        self.assertAlmostEqual(rate, point["megapixels"]
                               / point["series"]["cpu_reference"]["seconds"]["median"])
        found = [c for c in self.sweep["crossovers"] if c["megapixels"] is not None]
        stars = [line for line in time_axes.get_lines()
                 if line.get_marker() == "*" and len(line.get_xdata())]
        self.assertEqual(len(stars), len(found))
        table = [cell.get_text().get_text()
                 for cell in figure.axes[-1].tables[0].get_celld().values()]
        for crossover in self.sweep["crossovers"]:
            self.assertIn(crossover["text"], table)

    def test_no_label_lies_over_another(self):
        figure = plot.draw(self.sweep)
        figure.canvas.draw()
        renderer = figure.canvas.get_renderer()
        texts = [figure._suptitle]
        for axes in figure.axes:
            legend = axes.get_legend()
            texts += (legend.get_texts() if legend else []) + list(axes.texts)
            texts += [cell.get_text() for table in axes.tables
                      for cell in table.get_celld().values()]
            if axes.axison:
                texts += [axes.title, axes.xaxis.label, axes.yaxis.label]
                texts += axes.get_xticklabels(which="both") + axes.get_yticklabels(which="both")
        boxes = [(text.get_text(), text.get_window_extent(renderer))
                 for text in texts if text.get_visible() and text.get_text().strip()]
        self.assertGreater(len(boxes), 30)
        for (one, a), (other, b) in itertools.combinations(boxes, 2):
            self.assertFalse(a.overlaps(b), f"{one!r} lies over {other!r}")

    def test_single_run_cpu_bars_beside_each_stacked_gpu_pass(self):
        axes = plot.draw(self.run).axes[0]
        labels = [tick.get_text() for tick in axes.get_xticklabels()]
        self.assertEqual(labels, [s["name"] for s in self.run["points"][0]["series"].values()])
        bars = {c.get_label(): c for c in axes.containers if not c.get_label().startswith("_")}
        self.assertEqual(set(bars), {"CPU reference", "fast CPU", "GPU upload", "GPU kernel",
                                     "GPU download"})
        # The steps stack: each starts where the one before ends.
        upload, kernel = [c for c in axes.containers if c.get_label() == "GPU upload"][0][0], \
            [c for c in axes.containers if c.get_label() == "GPU kernel"][0][0]
        self.assertAlmostEqual(kernel.get_y(), upload.get_y() + upload.get_height())

    def test_a_run_on_several_devices_names_each_further_device(self):
        several = tool_fixtures.several_devices()
        axes = plot.draw(several).axes[0]
        labels = [tick.get_text() for tick in axes.get_xticklabels()]
        self.assertIn("GPU reference\non cuda:1", labels)
        self.assertEqual(len(labels), len(set(labels)), labels)
        status, err, _ = self.plot(several)
        self.assertEqual(status, 0, err)

    def test_a_failed_run_or_point_is_marked_and_named(self):
        cases = [("run", tool_fixtures.load("run_failed.json"),
                  "the run failed (exit status 2): cudaMemcpy (download): invalid argument"),
                 ("sweep_point", tool_fixtures.failed_sweep(),
                  "the sweep failed (exit status 2): sweep point 1280x720")]
        for name, document, says in cases:
            with self.subTest(name):
                status, err, chart = self.plot(document)
                self.assertEqual(status, 4, err)
                self.assertIn(says, err)
                self.assertIn("marked on the chart", err)
                self.assertTrue(pathlib.Path(chart).stat().st_size > 0)
                figure = plot.draw(document)
                self.assertIn("FAILED: " + says, figure._supxlabel.get_text())
        run_axes = plot.draw(tool_fixtures.load("run_failed.json")).axes[0]
        self.assertIn("GPU reference\n(failed)",
                      [tick.get_text() for tick in run_axes.get_xticklabels()])
        # A failed sweep marks its point and draws no crossover from part of the data.
        figure = plot.draw(tool_fixtures.failed_sweep())
        time_axes = figure.axes[0]
        self.assertFalse([line for line in time_axes.get_lines()
                          if line.get_marker() == "*" and len(line.get_xdata())])
        marks = [line for line in time_axes.get_lines() if line.get_marker() == "X"
                 and len(line.get_xdata())]
        self.assertEqual([line.get_xdata()[0] for line in marks],
                         [self.sweep["points"][-1]["megapixels"]])

    def test_no_point_to_draw_is_refused(self):
        failed_early = copy.deepcopy(tool_fixtures.load("run_failed.json"))
        failed_early.update(points=[], error="input.bmp: cannot read it", exit_status=1)
        empty_sweep = dict(self.sweep, points=[], crossovers=[])
        for name, document, says in (("failed_early", failed_early, "input.bmp: cannot read it"),
                                     ("empty_sweep", empty_sweep, "no point to draw")):
            with self.subTest(name):
                status, err, chart = self.plot(document)
                self.assertEqual(status, 2, err)
                tool_fixtures.assert_one_line_refusal(self, "plot.py", err, says)
                self.assertFalse(pathlib.Path(chart).exists())

    def test_a_large_sweep_is_drawn_in_groups_that_keep_the_outliers(self):
        template = self.sweep["points"][1]
        points = []
        for index in range(5000):
            point = copy.deepcopy(template)
            point.update(width=index + 1, height=1, megapixels=(index + 1) / 1e6)
            points.append(point)
        spike = points[2345]["series"]["cpu_reference"]["seconds"]
        spike["max"] = 1000.0
        sweep = dict(self.sweep, points=points, crossovers=[])
        time_axes = plot.draw(sweep).axes[0]
        line = drawn_lines(time_axes)["CPU reference"]
        self.assertLessEqual(len(line.get_xdata()), plot.DRAWN_POINTS)
        # Only the spike reaches 1000 s: a band kept it.
        self.assertEqual(max(path.vertices[:, 1].max() for band in time_axes.collections
                             for path in band.get_paths()), 1000.0)

    def test_title_names_the_stand_in_or_the_device(self):
        for document in (self.sweep, self.run):
            figure = plot.draw(document)
            title = figure._suptitle.get_text() if figure._suptitle else \
                figure.axes[0].get_title()
            self.assertIn("host stand-in: CPU time", title)
        device = copy.deepcopy(self.run)
        device["device"].update(standin=False, name="NVIDIA GeForce RTX 4090")
        device["link_and_clocks"] = {"before": {"pcie_generation": 4, "pcie_width": 16,
                                                "sm_clock_mhz": 2520,
                                                "memory_clock_mhz": 10501}}
        title = plot.draw(device).axes[0].get_title()
        self.assertIn("NVIDIA GeForce RTX 4090, PCIe 4 x16, SM 2520 MHz, memory 10501 MHz", title)
        self.assertNotIn("stand-in", title)
        self.assertIn("1920x1080", title)

    def test_text_from_the_document_is_drawn_as_written(self):
        # Between two "$" matplotlib reads math, and fails on math it cannot parse.
        for document in (self.sweep, self.run):
            with self.subTest(document["kind"]):
                odd = copy.deepcopy(document)
                odd["device"].update(standin=False, name=r"GPU $\oops$ card")
                odd["link_and_clocks"] = ["not", "an object"]
                for point in odd["points"]:
                    point["series"]["cpu_reference"]["name"] = "CPU $^$ reference"
                for crossover in odd["crossovers"]:
                    crossover["text"] = "at $1 and $_"
                status, err, _ = self.plot(odd)
                self.assertEqual(status, 0, err)
                figure = plot.draw(odd)
                title = figure._suptitle or figure.axes[0].title
                self.assertIn(r"GPU \$\oops\$ card", title.get_text())

    def test_a_failure_with_a_line_break_is_one_line_on_stderr(self):
        failed = tool_fixtures.load("run_failed.json")
        failed["error"] = "first line\nsecond line"
        status, err, _ = self.plot(failed)
        self.assertEqual(status, 4, err)
        tool_fixtures.assert_one_line_refusal(self, "plot.py", err, "first line\\nsecond line")

    def test_documents_it_cannot_use_are_refused_in_one_line(self):
        for name, text, expected, says in tool_fixtures.unusable_documents():
            with self.subTest(name):
                source = pathlib.Path(self.folder.name) / "hostile.json"
                source.write_text(text, encoding="utf-8")
                chart = pathlib.Path(self.folder.name) / "hostile.png"
                status, _, err = tool_fixtures.run_tool(plot.main,
                                                        [str(source), "-o", str(chart)])
                self.assertEqual(status, expected, err)
                tool_fixtures.assert_one_line_refusal(self, "plot.py", err, says)
                self.assertFalse(chart.exists())

    def test_refuses_an_unknown_chart_format(self):
        for name in ("chart.jpg", "chart", "chart.png.txt"):
            with self.subTest(name):
                status, err, _ = self.plot(self.run, name)
                self.assertEqual(status, 2)
                self.assertIn("must end in .png or .svg", err)


if __name__ == "__main__":
    unittest.main()
