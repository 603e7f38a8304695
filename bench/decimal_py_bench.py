"""Times _tovralib.Decimal against the interpreter's decimal.Decimal.

Run from the source tree after a build:

    PYTHONPATH=build:python python3 bench/decimal_py_bench.py [--quick]

Each operation runs as one timeit statement over the same operands for both
types; the time of an empty statement over those operands is taken off, so
the figures are the cost of the operation itself. The standard library's
context is set to 38 digits, the precision of _tovralib.Decimal, so that both
divide to the same number of digits. The ratio is the _tovralib time over the
decimal time (below 1: _tovralib is faster). bench/compare.py runs the rows
that carry a target together with the project's other comparisons.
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
    # name, statement, baseline statement, target ratio (None: shown only)
    ("Decimal(str)", "D(text)", "D; text", 1.0),
    ("a + b", "a + b", "a; b", 1.0),
    ("a + 7", "a + 7", "a", None),
    ("a - b", "a - b", "a; b", None),
    ("a * b", "a * b", "a; b", 1.0),
    ("a / b", "a / b", "a; b", 0.9),
    ("str(a)", "str(a)", "str; a", 1.0),
    ("a < b", "a < b", "a; b", 1.0),
    ("a == b", "a == b", "a; b", None),
    ("hash(a)", "hash(a)", "hash; a", None),
]


def net_seconds(statement, baseline, namespaces, number, repeat):
    """Seconds per run of `statement` less `baseline`, for each namespace: the
    best of `repeat` rounds, the namespaces taking turns within each round so
    that a change in the machine's load falls on both sides alike."""
    timers = {label: (timeit.Timer(statement, globals=namespace),
                      timeit.Timer(baseline, globals=namespace))
              for label, namespace in namespaces.items()}
    best = {label: [float("inf"), float("inf")] for label in namespaces}
    for _ in range(repeat):
        for label, (cost, empty) in timers.items():
            best[label][0] = min(best[label][0], cost.timeit(number))
            best[label][1] = min(best[label][1], empty.timeit(number))
    return {label: max((cost - empty) / number, 1e-10) for label, (cost, empty) in best.items()}


def compare(quick=False, targets_only=True):
    """Rows for bench/compare.py: seconds per operation, ours and the anchor's."""
    number, repeat = (20000, 3) if quick else (100000, 15)
    context = decimal.Context(prec=38, rounding=decimal.ROUND_HALF_UP)
    namespaces = {}
    for label, cls in (("ours", _tovralib.Decimal), ("anchor", decimal.Decimal)):
        namespaces[label] = {"D": cls, "text": A_TEXT, "a": cls(A_TEXT), "b": cls(B_TEXT)}
    rows = []
    saved = decimal.getcontext()
    decimal.setcontext(context)
    try:
        for name, statement, baseline, target in OPERATIONS:
            if targets_only and target is None:
                continue
            net = net_seconds(statement, baseline, namespaces, number, repeat)
            rows.append({"measure": name, "ours": net["ours"], "anchor": net["anchor"],
                         "anchor_name": "decimal (38 digits)", "target": target})
    finally:
        decimal.setcontext(saved)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer iterations")
    args = parser.parse_args()
    print("%-14s %12s %12s %8s" % ("operation", "tovralib ns", "decimal ns", "ratio"))
    for row in compare(args.quick, targets_only=False):
        print("%-14s %12.1f %12.1f %8.2f" % (row["measure"], row["ours"] * 1e9,
                                            row["anchor"] * 1e9, row["ours"] / row["anchor"]))


if __name__ == "__main__":
    main()
