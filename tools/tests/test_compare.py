"""compare.py: equal runs pass; a doubled figure is named and fails; changes
within the spread or the threshold do not count; differing devices and
options are named; a failed run or point never passes; a document it cannot
use, an older one and a threshold that is no finite number are refused with
one line and their own exit status."""

import copy
import pathlib
import tempfile
import unittest

import tool_fixtures
import compare

CPU_SECONDS = ["points", 0, "series", "cpu_reference", "seconds"]


class Compare(unittest.TestCase):
    def setUp(self):
        self.sweep = tool_fixtures.load("sweep.json")
        self.run = tool_fixtures.load("run.json")
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def compare(self, before, after, *options):
        """compare.py's exit status, stdout and stderr."""
        paths = [tool_fixtures.write(self.folder.name, name, document)
                 for name, document in (("before.json", before), ("after.json", after))]
        return tool_fixtures.run_tool(compare.main, paths + list(options))

    def test_equal_documents_pass(self):
        for document in (self.run, self.sweep):
            status, out, err = self.compare(document, document)
            self.assertEqual(status, 0, out + err)
            self.assertIn("no figure significantly slower", out)
            self.assertNotIn("differ:", out)
            self.assertEqual(err, "")

    def test_a_doubled_figure_fails_and_is_named(self):
        cases = [("run", self.run, ["points", 0, "series", "gpu_reference", "seconds"],
                  "gpu_reference seconds"),
                 ("run_step", self.run, ["points", 0, "series", "gpu_fast", "kernel_ms"],
                  "gpu_fast kernel_ms"),
                 ("sweep", self.sweep, ["points", 2, "series", "gpu_reference", "seconds"],
                  "1280x720 gpu_reference seconds")]
        for name, document, path, figure in cases:
            with self.subTest(name):
                holder = document
                for step in path:
                    holder = holder[step]
                after = tool_fixtures.changed(document, path, tool_fixtures.scaled(holder, 2.0))
                status, out, _ = self.compare(document, after)
                self.assertEqual(status, 1, out)
                self.assertIn("significantly slower (beyond 5% and the spread): " + figure + "\n",
                              out)

    def test_changes_that_do_not_count(self):
        # 20% slower with a spread of 30%; 3% slower without one; twice as fast.
        def cpu(count, low, middle, high):
            return tool_fixtures.changed(self.run, CPU_SECONDS, {
                "count": count, "min": low, "median": middle, "max": high})

        wide, wider = cpu(3, 1.0, 1.1, 1.3), cpu(3, 1.2, 1.32, 1.5)
        tight, nudged = cpu(1, 1.0, 1.0, 1.0), cpu(1, 1.03, 1.03, 1.03)
        gpu = ["points", 0, "series", "gpu_reference", "seconds"]
        faster = tool_fixtures.changed(self.run, gpu, tool_fixtures.scaled(
            self.run["points"][0]["series"]["gpu_reference"]["seconds"], 0.5))
        for name, before, after in (("within_spread", wide, wider),
                                    ("within_threshold", tight, nudged),
                                    ("faster", self.run, faster)):
            with self.subTest(name):
                status, out, _ = self.compare(before, after)
                self.assertEqual(status, 0, out)
        status, out, _ = self.compare(tight, nudged, "--threshold", "2")
        self.assertEqual(status, 1, out)

    def test_differing_devices_and_options_are_named(self):
        after = copy.deepcopy(self.run)
        after["device"].update(standin=False, name="NVIDIA GeForce RTX 4090", index=0)
        after["options"]["repeat"] = 5
        status, out, _ = self.compare(self.run, after)
        self.assertIn("devices differ: standin True -> False; name "
                      "'laplace_bench host stand-in (CPU, not a GPU)' -> 'NVIDIA GeForce RTX 4090'",
                      out)
        self.assertIn("options differ: repeat 3 -> 5", out)
        self.assertIn("before: host stand-in, its GPU figures are CPU time", out)

    def test_each_device_of_a_run_on_several_is_paired_by_its_tag(self):
        several = tool_fixtures.several_devices()
        key = "gpu_reference@cuda:1"
        seconds = ["points", 0, "series", key, "seconds"]
        slower = tool_fixtures.changed(several, seconds, tool_fixtures.scaled(
            several["points"][0]["series"][key]["seconds"], 2.0))
        slower["more_devices"][0]["device"]["name"] = "third device"
        status, out, err = self.compare(several, slower)
        self.assertEqual(status, 1, out + err)
        self.assertIn("devices differ: cuda:1: name 'second device' -> 'third device'\n", out)
        self.assertIn("significantly slower (beyond 5% and the spread): " + key + " seconds\n",
                      out)
        # Against a run on one device: the further device's figures are named as its own.
        status, out, err = self.compare(self.run, several)
        self.assertEqual(status, 0, out + err)
        self.assertIn("options differ: device 'standin' -> 'cuda:all'", out)
        self.assertIn("only after: gpu_reference@cuda:1 seconds", out)

    def test_a_failed_run_or_point_never_passes(self):
        # Either side failing is a failure, equal figures or not.
        failed_run = tool_fixtures.load("run_failed.json")
        mismatch = tool_fixtures.changed(self.run, ["points", 0, "series", "cpu_fast", "matched"],
                                         False)
        cases = [("failed_run_after", failed_run, failed_run, "after.json: the run failed "
                  "(exit status 2): cudaMemcpy (download): invalid argument"),
                 ("failed_point", self.sweep, tool_fixtures.failed_sweep(),
                  "after.json: the sweep failed (exit status 2): sweep point 1280x720"),
                 ("failed_before", tool_fixtures.failed_sweep(), self.sweep,
                  "before.json: the sweep failed"),
                 ("series_differs", self.run, mismatch,
                  "after.json: 1920x1080 cpu_fast differs from the reference")]
        for name, before, after, says in cases:
            with self.subTest(name):
                status, out, err = self.compare(before, after)
                self.assertEqual(status, 4, out + err)
                self.assertIn(says, err)
                self.assertNotIn("Traceback", err)

    def test_documents_it_cannot_use_are_refused_in_one_line(self):
        for name, text, expected, says in tool_fixtures.unusable_documents():
            for side in ("before", "after"):
                with self.subTest(f"{name}_{side}"):
                    hostile = pathlib.Path(self.folder.name) / "hostile.json"
                    hostile.write_text(text, encoding="utf-8")
                    good = tool_fixtures.write(self.folder.name, "good.json", self.run)
                    paths = [str(hostile), good] if side == "before" else [good, str(hostile)]
                    status, out, err = tool_fixtures.run_tool(compare.main, paths)
                    self.assertEqual(status, expected, err)
                    self.assertEqual(out, "")
                    tool_fixtures.assert_one_line_refusal(self, "compare.py", err, says)

    def test_files_it_cannot_read_are_refused_in_one_line(self):
        good = tool_fixtures.write(self.folder.name, "good.json", self.run)
        not_utf8 = pathlib.Path(self.folder.name) / "latin1.json"
        not_utf8.write_bytes(b'{"name": "caf\xe9"}')
        for name, path, says in (("missing", f"{self.folder.name}/none.json", "No such file"),
                                 ("folder", self.folder.name, "Is a directory"),
                                 ("not_utf8", str(not_utf8), "not JSON")):
            with self.subTest(name):
                status, _, err = tool_fixtures.run_tool(compare.main, [good, path])
                self.assertEqual(status, 2, err)
                tool_fixtures.assert_one_line_refusal(self, "compare.py", err, says)

    def test_a_sweep_against_a_run_is_refused(self):
        status, _, err = self.compare(self.sweep, self.run)
        self.assertEqual(status, 2)
        tool_fixtures.assert_one_line_refusal(self, "compare.py", err, "a sweep and the other")

    def test_threshold_is_a_finite_number_of_at_least_zero(self):
        for threshold in ("nan", "inf", "-inf", "1e309", "-1", "five"):
            with self.subTest(threshold):
                status, _, err = self.compare(self.run, self.run, f"--threshold={threshold}")
                self.assertEqual(status, 2, err)
                self.assertIn("is not a finite number of at least 0", err)
        status, out, _ = self.compare(self.run, self.run, "--threshold", "0")
        self.assertEqual(status, 0, out)


if __name__ == "__main__":
    unittest.main()
