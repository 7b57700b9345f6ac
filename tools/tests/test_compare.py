"""compare.py: equal runs pass; a doubled figure is named and fails; changes
within the spread or the threshold do not count; differing devices and
options are named."""

import contextlib
import copy
import io
import tempfile
import unittest

import tool_fixtures
import compare


class Compare(unittest.TestCase):
    def setUp(self):
        self.sweep = tool_fixtures.load("sweep.json")
        self.run = tool_fixtures.load("run.json")
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def compare(self, before, after, *options):
        """compare.py's exit status and stdout."""
        paths = [tool_fixtures.write(self.folder.name, name, document)
                 for name, document in (("before.json", before), ("after.json", after))]
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            status = compare.main(paths + list(options))
        return status, out.getvalue()

    def test_equal_documents_pass(self):
        for document in (self.run, self.sweep):
            status, out = self.compare(document, document)
            self.assertEqual(status, 0, out)
            self.assertIn("no figure significantly slower", out)
            self.assertNotIn("differ:", out)

    def test_a_doubled_figure_fails_and_is_named(self):
        cases = [("run", self.run, ["summary", "gpu_seconds"], "gpu_seconds"),
                 ("sweep", self.sweep, ["points", 2, "series", "gpu_reference", "seconds"],
                  "1280x720 gpu_reference seconds")]
        for name, document, path, figure in cases:
            with self.subTest(name):
                after = copy.deepcopy(document)
                holder = after
                for step in path[:-1]:
                    holder = holder[step]
                holder[path[-1]] = tool_fixtures.scaled(holder[path[-1]], 2.0)
                status, out = self.compare(document, after)
                self.assertEqual(status, 1, out)
                self.assertIn("significantly slower (beyond 5% and the spread): " + figure + "\n",
                              out)

    def test_changes_that_do_not_count(self):
        # 20% slower with a spread of 30%; 3% slower without one; twice as fast.
        wide = copy.deepcopy(self.run)
        wide["summary"]["cpu_seconds"] = {"count": 3, "min": 1.0, "median": 1.1, "max": 1.3}
        wider = copy.deepcopy(wide)
        wider["summary"]["cpu_seconds"] = {"count": 3, "min": 1.2, "median": 1.32, "max": 1.5}
        tight = copy.deepcopy(self.run)
        tight["summary"]["cpu_seconds"] = {"count": 1, "min": 1.0, "median": 1.0, "max": 1.0}
        nudged = copy.deepcopy(tight)
        nudged["summary"]["cpu_seconds"] = {"count": 1, "min": 1.03, "median": 1.03, "max": 1.03}
        faster = copy.deepcopy(self.run)
        faster["summary"]["gpu_seconds"] = tool_fixtures.scaled(faster["summary"]["gpu_seconds"],
                                                                0.5)
        for name, before, after in (("within_spread", wide, wider),
                                    ("within_threshold", tight, nudged),
                                    ("faster", self.run, faster)):
            with self.subTest(name):
                status, out = self.compare(before, after)
                self.assertEqual(status, 0, out)
        status, out = self.compare(tight, nudged, "--threshold", "2")
        self.assertEqual(status, 1, out)

    def test_differing_devices_and_options_are_named(self):
        after = copy.deepcopy(self.run)
        after["device"].update(standin=False, name="NVIDIA GeForce RTX 4090", index=0)
        after["options"]["repeat"] = 5
        status, out = self.compare(self.run, after)
        self.assertIn("devices differ: standin True -> False; name "
                      "'laplace_bench host stand-in (CPU, not a GPU)' -> 'NVIDIA GeForce RTX 4090'",
                      out)
        self.assertIn("options differ: repeat 3 -> 5", out)
        self.assertIn("before: host stand-in, its GPU figures are CPU time", out)

    def test_a_sweep_against_a_run_is_refused(self):
        status, _ = self.compare(self.sweep, self.run)
        self.assertEqual(status, 2)


if __name__ == "__main__":
    unittest.main()
