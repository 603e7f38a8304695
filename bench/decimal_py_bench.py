"""Times _tovralib.Decimal against the interpreter's decimal.Decimal.

Run from the source tree after a build:

    PYTHONPATH=build:python python3 bench/decimal_py_bench.py [--quick]

Each operation runs as one timeit statement over the same operands for both
types; the time of an empty statement over those operands is taken off, so
the figures are the cost of the operation itself. The ratio is the
_tovralib time over the decimal time (below 1: _tovralib is faster).
"""

import argparse
import decimal
import timeit

import tovralib  # noqa: F401  (defines what _tovralib needs at import)
import _tovralib

# Ordinary amounts: a price, a quantity, a rate.
A_TEXT = "12345.6789"
B_TEXT = "987.654321"

OPERATIONS = [
    # name, statement, baseline statement
    ("construct from text", "D(text)", "D; text"),
    ("add", "a + b", "a; b"),
    ("add int", "a + 7", "a"),
    ("subtract", "a - b", "a; b"),
    ("multiply", "a * b", "a; b"),
    ("divide", "a / b", "a; b"),
    ("str()", "str(a)", "str; a"),
    ("a < b", "a < b", "a; b"),
    ("a == b", "a == b", "a; b"),
    ("hash()", "hash(a)", "hash; a"),
]


def best_ns(statement, namespace, number, repeat):
    timer = timeit.Timer(statement, globals=namespace)
    return min(timer.repeat(repeat=repeat, number=number)) / number * 1e9


def run(number, repeat):
    contexts = {}
    for label, cls in (("tovralib", _tovralib.Decimal), ("decimal", decimal.Decimal)):
        contexts[label] = {"D": cls, "text": A_TEXT, "a": cls(A_TEXT), "b": cls(B_TEXT)}

    print("%-22s %12s %12s %8s" % ("operation", "tovralib ns", "decimal ns", "ratio"))
    worst = 0.0
    for name, statement, baseline in OPERATIONS:
        net = {}
        for label, namespace in contexts.items():
            cost = best_ns(statement, namespace, number, repeat)
            empty = best_ns(baseline, namespace, number, repeat)
            net[label] = max(cost - empty, 0.1)
        ratio = net["tovralib"] / net["decimal"]
        worst = max(worst, ratio)
        print("%-22s %12.1f %12.1f %8.2f" % (name, net["tovralib"], net["decimal"], ratio))
    print("worst ratio: %.2f" % worst)
    return worst


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer iterations")
    args = parser.parse_args()
    if args.quick:
        run(number=20000, repeat=3)
    else:
        run(number=200000, repeat=7)


if __name__ == "__main__":
    main()
