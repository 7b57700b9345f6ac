#!/usr/bin/env python3
"""The docs check's own test: a doc whose shown output drifted from what its
command prints fails the check; one that only differs in what a run may
vary passes."""

import io
import shutil
import sys
import tempfile
import unittest
from contextlib import redirect_stderr
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_docs  # noqa: E402

REPORT = """timing report, 5 repetitions of each pass after 1 untimed warm-up
  image                1920 x 1080, 2.07 Mpixel
  bytes each way       6256848 B, the image with its 2-pixel border
                       min        median     max        rate
  CPU TIME             0.4547 s   0.5099 s   0.6809 s   4.07 Mpixel/s
  CPU filter           fast, x86-64-v4 (AVX-512), 2 threads
"""


class TextBlocks(unittest.TestCase):
    # (what differs, shown, printed, whether they match)
    CASES = [
        ("nothing", REPORT, REPORT, True),
        ("times, rates, widths, the filter's build and threads", REPORT,
         REPORT.replace("0.4547 s   0.5099 s", "12.1 s 3.2 s").replace("4.07", "17.3")
         .replace("x86-64-v4 (AVX-512), 2 threads", "x86-64-v3 (AVX2), 16 threads"), True),
        ("a byte count", REPORT, REPORT.replace("6256848 B", "6256849 B"), False),
        ("a renamed row", REPORT, REPORT.replace("bytes each way", "bytes per copy"), False),
        ("a line more", REPORT, REPORT + "  warning: pageable host memory\n", False),
        ("a line fewer", REPORT, "\n".join(REPORT.splitlines()[:-1]), False),
        ("integer milliseconds", "CPU TIME 135 ms, CUDA time 0.512 ms\n", "CPU TIME 98 ms, CUDA time 12 ms\n", True),
        ("a size in MB", "its buffers need 3223 MB, 1020 MB available\n", "its buffers need 3223 MB, 5 MB available\n",
         True),
        ("why the stand-in runs", "the GPU pass runs on the host stand-in (no NVIDIA driver is installed)\n",
         "the GPU pass runs on the host stand-in (built without the CUDA toolkit)\n", True),
        ("a stand-in chosen on purpose", "the GPU pass runs on the host stand-in (no NVIDIA driver is installed)\n",
         "the GPU pass runs on the host stand-in (--device standin)\n", False),
        ("an excerpt", "...\n  CPU TIME 0.1 s 0.2 s 0.3 s 1 Mpixel/s\n...\n", REPORT, True),
        ("an excerpt of lines no longer printed", "...\n  GPU TIME 0.1 s\n...\n", REPORT, False),
        ("text elided in a line", "  image ... Mpixel\n...\n", REPORT.split("\n", 1)[1], True),
        ("an excerpt out of order", "...\n  CPU TIME 0.1 s 0.2 s 0.3 s 1 Mpixel/s\n  image 1 x 1, 1 Mpixel\n...\n",
         REPORT, False),
    ]

    def test_cases(self):
        for what, shown, printed, match in self.CASES:
            with self.subTest(what):
                difference = check_docs.text_difference(shown, printed, ())
                self.assertEqual(difference == [], match, "\n".join(difference))

    def test_paths_of_the_scratch_copy_read_as_the_project_root(self):
        printed = "  /tmp/check_docs.x1/build/laplace_bench input.bmp # example\n"
        self.assertEqual(check_docs.text_difference("  build/laplace_bench input.bmp # example\n", printed,
                                                    ("/tmp/check_docs.x1",)), [])


class JsonBlocks(unittest.TestCase):
    SHOWN = '{"options": {"repeat": 2, "gpu": "reference"}, "summary": {"gpu_seconds": {"median": 0.03}},' \
            ' "repetitions": [{"gpu_seconds": 0.031}]}'
    CASES = [
        ("other values", SHOWN.replace("0.03", "7.5").replace("2", "9"), []),
        ("a renamed key", SHOWN.replace('"gpu_seconds": {', '"gpu_s": {'),
         ["- summary.gpu_seconds   (shown, no longer printed)", "- summary.gpu_seconds.median   (shown, no longer printed)",
          "+ summary.gpu_s   (printed, not shown)", "+ summary.gpu_s.median   (printed, not shown)"]),
        ("a key added in an array's elements", SHOWN.replace('0.031}', '0.031, "kernel_ms": 1}'),
         ["+ repetitions[].kernel_ms   (printed, not shown)"]),
    ]

    def test_cases(self):
        for what, printed, difference in self.CASES:
            with self.subTest(what):
                self.assertEqual(check_docs.json_difference(self.SHOWN, printed), difference)

    def test_output_that_is_not_json_is_a_difference(self):
        self.assertTrue(check_docs.json_difference(self.SHOWN, "CPU TIME: 0.1\n"))


class Docs(unittest.TestCase):
    """Whole docs through the checker's parsing, running and comparing."""

    # (what, the doc, failures expected)
    CASES = [
        ("output right after its command", "```sh\necho 'CPU TIME: 0.1'\n```\n\n```\nCPU TIME: 0.25\n```\n", 0),
        ("drifted output right after its command", "```sh\necho 'CPU TIME: 0.1'\n```\n```\nCPU time: 0.1\n```\n", 1),
        ("drifted JSON right after its command",
         "```sh\necho '{\"gpu_kernel\": \"fast\"}'\n```\n```json\n{\"kernel\": \"fast\"}\n```\n", 1),
        ("output of a named command, after prose",
         "Text.\n<!-- docs-check: output of: echo 'laplace_bench: command line: --x'; exit 1 -->\n"
         "```\nlaplace_bench: command line: --x\n```\n", 0),
        ("drifted output of a named command",
         "<!-- docs-check: output of: echo one -->\n```\ntwo\n```\n", 1),
        ("a failing command", "```sh\nfalse\n```\n", 1),
        ("output with no command", "```sh\necho x\n```\nProse.\n```\nx\n```\n", 1),
        ("skipped output", "<!-- docs-check: skip: shown for a GPU -->\n```\nanything\n```\n", 0),
        ("the output of a skipped command",
         "<!-- docs-check: skip: takes minutes -->\n```sh\nfalse\n```\n```\nanything\n```\n", 0),
        ("a code block in another language", "```cpp\nint main() {}\n```\n", 0),
    ]

    def test_cases(self):
        build = Path(tempfile.mkdtemp(prefix="check_docs_test."))
        for program in ("laplace_bench", "make_sample"):
            (build / program).write_text("#!/bin/sh\n")
            (build / program).chmod(0o755)
        checker = check_docs.Checker(build)
        doc = checker.scratch / "doc.md"
        try:
            for what, text, failures in self.CASES:
                with self.subTest(what):
                    doc.write_text(text)
                    checker.failures = 0
                    with redirect_stderr(io.StringIO()) as said:
                        checker.check_file(doc, "doc.md")
                    self.assertEqual(checker.failures, failures, said.getvalue())
        finally:
            for path in (checker.scratch, build):
                shutil.rmtree(path)


if __name__ == "__main__":
    unittest.main()
