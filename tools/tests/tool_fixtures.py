"""The fixtures: documents laplace_bench wrote on the host stand-in, a sweep
of three sizes with --streams 2 and a single run with --cpu both --gpu both,
each with three repetitions."""

import copy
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
