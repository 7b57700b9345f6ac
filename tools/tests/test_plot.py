"""plot.py: a valid PNG and SVG from a sweep and from a single run, one
series per variant, the crossovers marked, the device in the title."""

import copy
import contextlib
import io
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import matplotlib.pyplot as plt

import tool_fixtures
import plot


class Plot(unittest.TestCase):
    def setUp(self):
        self.sweep = tool_fixtures.load("sweep.json")
        self.run = tool_fixtures.load("run.json")
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.addCleanup(plt.close, "all")

    def draw_files(self, document):
        """Writes both formats through the command line; returns their paths."""
        source = tool_fixtures.write(self.folder.name, "in.json", document)
        charts = [f"{self.folder.name}/chart.png", f"{self.folder.name}/chart.svg"]
        for chart in charts:
            self.assertEqual(plot.main([source, "-o", chart]), 0)
        return charts

    def assert_valid(self, png, svg):
        pixels = plt.imread(png)
        self.assertGreater(pixels.shape[0], 100)
        self.assertGreater(pixels.shape[1], 100)
        self.assertTrue(ElementTree.parse(svg).getroot().tag.endswith("svg"))

    def test_sweep_one_line_per_variant_and_the_crossovers(self):
        self.assert_valid(*self.draw_files(self.sweep))
        axes = plot.draw(self.sweep).axes[0]
        variants = set(self.sweep["points"][0]["series"])
        self.assertEqual(len(variants), 8)
        self.assertEqual(len(axes.containers), len(variants))
        self.assertEqual({c.get_label() for c in axes.containers},
                         {s["name"] for s in self.sweep["points"][0]["series"].values()})
        found = [c for c in self.sweep["crossovers"] if c["megapixels"] is not None]
        stars = [line for line in axes.get_lines() if line.get_marker() == "*"]
        self.assertEqual(len(stars), len(found))
        self.assertEqual(axes.get_xscale(), "log")
        self.assertEqual(axes.get_yscale(), "log")

    def test_single_run_cpu_bars_beside_the_stacked_gpu_steps(self):
        self.assert_valid(*self.draw_files(self.run))
        axes = plot.draw(self.run).axes[0]
        bars = [c for c in axes.containers if not c.get_label().startswith("_")]
        self.assertEqual([c.get_label() for c in bars],
                         ["CPU reference", "fast CPU", "GPU upload", "GPU kernel",
                          "GPU download"])
        # The steps stack: each starts where the one before ends.
        upload, kernel = bars[2][0], bars[3][0]
        self.assertAlmostEqual(kernel.get_y(), upload.get_y() + upload.get_height())

    def test_title_names_the_stand_in_or_the_device(self):
        for document in (self.sweep, self.run):
            title = plot.draw(document).axes[0].get_title()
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

    def test_refuses_an_unknown_chart_format(self):
        source = tool_fixtures.write(self.folder.name, "in.json", self.run)
        with contextlib.redirect_stderr(io.StringIO()), self.assertRaises(SystemExit) as exit:
            plot.main([source, "-o", f"{self.folder.name}/chart.jpg"])
        self.assertEqual(exit.exception.code, 2)


if __name__ == "__main__":
    unittest.main()
