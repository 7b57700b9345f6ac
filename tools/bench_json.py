"""Reads a laplace_bench JSON document and checks it can be used, for the
tools beside this file.

A plain run and a sweep share one shape (docs/report.md): points, each with
one series per variant. read() checks every field the tools read, so that
they can index the document without a second thought, and raises Unusable
(one line naming the field) or UnknownVersion instead of letting a traceback
or a NaN through. A run or point that failed is a usable document: failure()
names it, and each tool decides what that means for it.

The check is a plain walk rather than a JSON Schema: a schema validator took
minutes on a sweep of 100,000 points, where this takes seconds.
"""

import json
import re
import sys

SCHEMA_VERSION = 2
STEPS = ("upload_ms", "kernel_ms", "download_ms")
# Larger than this, a number is no float: a median of 1e309 is infinity.
LARGEST = sys.float_info.max
NUMBER = (int, float)

# Exit statuses both tools share; each tool's own are 0 and 1 (docs/sweep.md).
UNUSABLE_STATUS = 2   # a bad command line, or a document the tool cannot use
VERSION_STATUS = 3    # a document of another schema version
FAILED_STATUS = 4     # a document that records a failed run or point


class Unusable(Exception):
    """The document cannot be read, or lacks or mistypes a field."""


class UnknownVersion(Unusable):
    """A document of another schema version, an older one above all."""


def _in(key, check, value):
    """check(value), naming `key` in front of the field a refusal names."""
    try:
        return check(value)
    except Unusable as error:
        inner = str(error)
        raise Unusable(key + ("" if inner.startswith((":", "[")) else ".") + inner) from None


def _type_name(value):
    return {dict: "an object", list: "a list", str: "a string", bool: "a boolean",
            type(None): "null"}.get(type(value), "a number")


def _field(holder, key, kinds, what, nullable=False):
    """holder[key] when its type is one of `kinds`: exact types, so that a
    boolean never passes for a number."""
    try:
        value = holder[key]
    except KeyError:
        raise Unusable(f"{key}: missing") from None
    if type(value) in kinds or (value is None and nullable):
        return value
    raise Unusable(f"{key}: {_type_name(value)}, not {what}")


def _object(holder, key, nullable=False):
    return _field(holder, key, (dict,), "an object", nullable)


def _list(holder, key):
    return _field(holder, key, (list,), "a list")


def _text(holder, key, nullable=False):
    return _field(holder, key, (str,), "a string", nullable)


def _flag(holder, key):
    return _field(holder, key, (bool,), "a boolean")


def _count(holder, key, least):
    value = _field(holder, key, (int,), "an integer")
    if value < least:
        raise Unusable(f"{key}: {value}, below {least}")
    return value


def _figure(holder, key, nullable=False):
    """A finite number of at least 0: times, sizes and rates are never negative."""
    value = _field(holder, key, NUMBER, "a number", nullable)
    if value is not None and not 0 <= value <= LARGEST:
        raise Unusable(f"{key}: {value!r}, not a finite number of at least 0")
    return value


def _summary(holder, key):
    """{"count", "min", "median", "max"} or null."""
    summary = _object(holder, key, nullable=True)
    if summary is not None:
        _in(key, _summary_fields, summary)


def _summary_fields(summary):
    _count(summary, "count", 1)
    low, middle = _figure(summary, "min"), _figure(summary, "median")
    high = _figure(summary, "max")
    if not low <= middle <= high:
        raise Unusable(f": min {low!r}, median {middle!r}, max {high!r} out of order")


def _series(series):
    _text(series, "name")
    gpu = _flag(series, "gpu")
    _flag(series, "completed")
    _flag(series, "matched")
    _summary(series, "seconds")
    if gpu:
        _count(series, "streams", 1)
        for step in STEPS:
            _summary(series, step)


def _point(point):
    _count(point, "width", 1)
    _count(point, "height", 1)
    _figure(point, "megapixels")
    _flag(point, "results_match")
    series = _object(point, "series")
    for key, entry in series.items():
        _in(f"series.{key}", lambda entry: _series(_as_object(entry)), entry)


def _more_device(more):
    _text(more, "tag")
    device = _object(more, "device")
    _in("device", lambda device: (_flag(device, "standin"), _text(device, "name")), device)


def _crossover(crossover):
    _text(crossover, "gpu")
    _text(crossover, "cpu")
    _text(crossover, "kind")
    _text(crossover, "text")
    _figure(crossover, "megapixels", nullable=True)


def _as_object(value):
    if not isinstance(value, dict):
        raise Unusable(f": {_type_name(value)}, not an object")
    return value


def _items(document, key, check):
    for index, entry in enumerate(_list(document, key)):
        _in(f"{key}[{index}]", lambda entry: check(_as_object(entry)), entry)


def _version(document):
    """Refuses a document of a shape other than this one."""
    if "schema_version" not in document:
        if "program" in document:
            raise UnknownVersion("a document of the older shape, without schema_version "
                                 f"(per-variant fields); these tools read schema "
                                 f"{SCHEMA_VERSION}: run it again with this laplace_bench")
        raise Unusable("not a laplace_bench document: no schema_version")
    version = document["schema_version"]
    if type(version) is not int:
        raise Unusable(f"schema_version: {_type_name(version)}, not an integer")
    if version != SCHEMA_VERSION:
        age = "an older" if version < SCHEMA_VERSION else "a newer"
        raise UnknownVersion(f"schema version {version}, {age} shape than these tools read "
                             f"({SCHEMA_VERSION})")


def check(document):
    """Raises Unusable naming the first field the tools cannot use."""
    if not isinstance(document, dict):
        raise Unusable(f"{_type_name(document)}, not a laplace_bench document (an object)")
    _version(document)
    kind = _text(document, "kind")
    if kind not in ("run", "sweep"):
        raise Unusable(f"kind: {kind!r}, neither 'run' nor 'sweep'")
    _text(_object(document, "program"), "name")
    _object(document, "options")
    device = _object(document, "device")
    _in("device", lambda device: (_flag(device, "standin"), _text(device, "name")), device)
    # A run on several devices (--device cuda:all): the further ones, whose
    # series keys end in "@" and their tag ("gpu_reference@cuda:1").
    if "more_devices" in document:
        _items(document, "more_devices", _more_device)
    _items(document, "points", _point)
    _items(document, "crossovers", _crossover)
    _count(document, "exit_status", 0)
    _text(document, "error", nullable=True)
    _text(document, "failed_point", nullable=True)


def _refuse_constant(name):
    raise Unusable(f"{name} is not a number JSON allows")


def read(path):
    """The checked document at `path` (a tool's argument)."""
    try:
        with open(path, encoding="utf-8") as file:
            document = json.load(file, parse_constant=_refuse_constant)
    except OSError as error:
        raise Unusable(error.strerror or str(error)) from None
    except RecursionError:
        raise Unusable("not JSON a reader can hold: nested too deeply") from None
    except ValueError as error:  # bad JSON, and text that is not UTF-8
        raise Unusable(f"not JSON: {error}") from None
    check(document)
    return document


def failure(document):
    """Why the run or a point failed, in a few words, or None."""
    if document["exit_status"] != 0 or document["error"] is not None:
        why = f"the {document['kind']} failed (exit status {document['exit_status']})"
        return why + (f": {document['error']}" if document["error"] else "")
    if document["failed_point"] is not None:
        return f"sweep point {document['failed_point']} failed"
    for point in document["points"]:
        for key in failed_series(point):
            state = "did not complete" if not point["series"][key]["completed"] else \
                "differs from the reference"
            return f"{size_name(point)} {key} {state}"
        if not point["results_match"]:
            return f"{size_name(point)} differs from the reference"
    return None


def failed_series(point):
    """The keys of the series that did not complete or did not match at a point."""
    return [key for key, series in point["series"].items()
            if not series["completed"] or not series["matched"]]


def one_line(text):
    """A message for stderr: control characters from a name or a path escaped,
    so that it stays the one line it is meant to be."""
    return re.sub(r"[\x00-\x1f\x7f]", lambda match: repr(match.group())[1:-1], text)


def device_tag(key):
    """The further device a series ran on, from its key: "cuda:1" for
    "gpu_reference@cuda:1"; "" for the first device's."""
    return key.partition("@")[2]


def size_name(point):
    return f"{point['width']}x{point['height']}"


def refusal_status(error):
    return VERSION_STATUS if isinstance(error, UnknownVersion) else UNUSABLE_STATUS
