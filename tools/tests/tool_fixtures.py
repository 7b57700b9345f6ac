"""The fixtures: documents laplace_bench wrote on the host stand-in: a sweep
of three sizes with --streams 2, a single run with --cpu both --gpu both,
each with three repetitions, and a run whose GPU pass failed; and, as
older_*.json, a run and a sweep of the shape before schema_version. Beside
them, the documents no tool may use, as both tools must refuse them."""

import contextlib
import copy
import io
import json
import pathlib
import sys

TOOLS = pathlib.Path(__file__).resolve().parent.parent
FIXTURES = pathlib.Path(__file__).resolve().parent / "fixtures"
sys.path.insert(0, str(TOOLS))


def load(name):
    with open(FIXTURES / name, encoding="utf-8") as file:
        return json.load(file)


def scaled(summary, factor):
    """A figure's summary with every value multiplied."""
    result = copy.deepcopy(summary)
    for field in ("min", "median", "max"):
        result[field] *= factor
    return result


def write(folder, name, document):
    path = pathlib.Path(folder) / name
    path.write_text(json.dumps(document), encoding="utf-8")
    return str(path)


def changed(document, path, value):
    """A copy of the document with the field at `path` (keys and indexes) set;
    None removes it."""
    result = copy.deepcopy(document)
    holder = result
    for step in path[:-1]:
        holder = holder[step]
    if value is None:
        del holder[path[-1]]
    else:
        holder[path[-1]] = value
    return result


def run_tool(main, arguments):
    """A tool's exit status (argparse's too), stdout and stderr."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = main(arguments)
        except SystemExit as exit:
            status = exit.code
    return status, out.getvalue(), err.getvalue()


SECONDS = ["points", 0, "series", "cpu_reference", "seconds"]


def failed_sweep():
    """The sweep as if the fast GPU pass had failed at its last point."""
    sweep = load("sweep.json")
    series = sweep["points"][-1]["series"]["gpu_fast"]
    series.update(completed=False, seconds=None, kernel_ms=None)
    sweep.update(exit_status=2, error="sweep point 1280x720: the fast GPU pass failed",
                 failed_point="1280x720")
    return sweep


def several_devices():
    """The run as --device cuda:all writes it on two devices: the second's
    block in more_devices, and its GPU series again under keys ending in
    "@cuda:1"."""
    run = load("run.json")
    run["options"]["device"] = "cuda:all"
    second = dict(run["device"], index=1, name="second device")
    run["more_devices"] = [{"tag": "cuda:1", "device": second,
                            "link_and_clocks": {"before": None, "in_pass": None}}]
    series = run["points"][0]["series"]
    for key in [key for key, entry in series.items() if entry["gpu"]]:
        series[key + "@cuda:1"] = copy.deepcopy(series[key])
    return run


def unusable_documents():
    """(case, the file's text, exit status, what the one line on stderr says)."""
    run = load("run.json")
    summary = dict(run["points"][0]["series"]["cpu_reference"]["seconds"])

    def text(document):
        return json.dumps(document)

    def with_seconds(**fields):
        return text(changed(run, SECONDS, dict(summary, **fields)))

    return [
        ("empty_object", "{}", 2, "not a laplace_bench document: no schema_version"),
        ("list", "[1, 2]", 2, "a list, not a laplace_bench document"),
        ("string", '"run"', 2, "a string, not a laplace_bench document"),
        ("not_json", "{\"schema_version\": 2,", 2, "not JSON"),
        ("empty_file", "", 2, "not JSON"),
        ("no_points", text(changed(run, ["points"], None)), 2, "points: missing"),
        ("no_device", text(changed(run, ["device"], None)), 2, "device: missing"),
        ("nan_median", with_seconds(median=float("nan")), 2,
         "NaN is not a number JSON allows"),
        ("infinite_median", with_seconds(max=1e999).replace("Infinity", "1e999"), 2,
         "points[0].series.cpu_reference.seconds.max: inf, not a finite number"),
        ("string_median", with_seconds(median="0.2"), 2,
         "points[0].series.cpu_reference.seconds.median: a string, not a number"),
        ("boolean_count", with_seconds(count=True), 2,
         "points[0].series.cpu_reference.seconds.count: a boolean, not an integer"),
        ("negative_time", with_seconds(min=-0.1), 2,
         "points[0].series.cpu_reference.seconds.min: -0.1, not a finite number of at least 0"),
        ("min_above_median", with_seconds(min=summary["median"] * 2), 2,
         "points[0].series.cpu_reference.seconds: min"),
        ("series_a_string", text(changed(run, ["points", 0, "series", "gpu_fast"], "fast")), 2,
         "points[0].series.gpu_fast: a string, not an object"),
        ("points_an_object", text(changed(run, ["points"], {"a": 1})), 2,
         "points: an object, not a list"),
        ("zero_width", text(changed(run, ["points", 0, "width"], 0)), 2,
         "points[0].width: 0, below 1"),
        ("version_a_string", text(changed(run, ["schema_version"], "2")), 2,
         "schema_version: a string, not an integer"),
        ("older_run", (FIXTURES / "older_run.json").read_text(encoding="utf-8"), 3,
         "a document of the older shape, without schema_version"),
        ("older_sweep", (FIXTURES / "older_sweep.json").read_text(encoding="utf-8"), 3,
         "a document of the older shape, without schema_version"),
        ("newer_version", text(changed(run, ["schema_version"], 3)), 3,
         "schema version 3, a newer shape than these tools read (2)"),
        ("nested_too_deeply", "[" * 100000 + "]" * 100000, 2, "nested too deeply"),
    ]


def assert_one_line_refusal(test, tool, err, says):
    """One line on stderr, the tool's name first, no traceback."""
    test.assertEqual(err.count("\n"), 1, err)
    test.assertTrue(err.startswith(tool + ": "), err)
    test.assertIn(says, err)
