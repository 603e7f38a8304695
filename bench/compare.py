"""Every side-by-side comparison of the project in one run, as one table of time ratios.

Run from the source tree after a build (make bench-compare does both):

    PYTHONPATH=build:python python3 bench/compare.py [--quick] [--csv PATH] [--only GROUP]

Each comparison is one entry of COMPARISONS below: a group name and a module
of bench/ whose compare(quick) returns its rows. A row is a dict with
    measure      what is timed
    ours         seconds for tovralib
    anchor       seconds for what it is compared with, timed in the same run
                 (None when that is not installed)
    anchor_name  what it is compared with
    target       the highest acceptable ratio ours/anchor, or None
    unit         optional: "bytes" when the row compares memory instead of seconds
The ratio is ours over the anchor: below 1, tovralib is faster. The table is
printed and written as CSV (group, measure, anchor, seconds of both, ratio,
target, within target) for the documentation's chart.
"""

import argparse
import csv
import importlib
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# One entry a comparison: group, module in bench/ with compare(quick).
COMPARISONS = [
    ("Decimal", "decimal_py_bench"),
    ("JSON", "json_py_bench"),
    ("Regex", "regex_py_bench"),
    ("XML", "xml_py_bench"),
    ("Client", "client_py_bench"),
    ("Engine", "engine_compare"),
    ("Server", "local_server_bench"),
]

# ours_s and anchor_s hold bytes on the rows whose unit is "bytes".
COLUMNS = ["group", "measure", "anchor", "ours_s", "anchor_s", "ratio", "target", "within",
           "unit"]


def run(groups, quick):
    """The rows of every comparison in `groups`, each with its group and ratio."""
    sys.path.insert(0, HERE)
    table = []
    for group, module_name in COMPARISONS:
        if groups and group not in groups:
            continue
        module = importlib.import_module(module_name)
        for row in module.compare(quick):
            ratio = row["ours"] / row["anchor"] if row["anchor"] else None
            target = row.get("target")
            within = None if ratio is None or target is None else ratio <= target
            table.append({"group": group, "measure": row["measure"],
                          "anchor": row["anchor_name"], "ours_s": row["ours"],
                          "anchor_s": row["anchor"], "ratio": ratio, "target": target,
                          "within": within, "unit": row.get("unit", "s")})
    return table


def seconds_text(value, unit="s"):
    if value is None:
        return "-"
    if unit == "bytes":
        return "%.3g MB" % (value / 1e6)
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if value >= scale:
            return "%.3g %s" % (value / scale, unit)
    return "%.3g ns" % (value / 1e-9)


def print_table(table, out=sys.stdout):
    widths = (8, 44, 27, 10, 10, 6, 6)
    header = ("group", "measure", "anchor", "ours", "anchor", "ratio", "target")
    out.write("  ".join(h.ljust(w) for h, w in zip(header, widths)) + "\n")
    for row in table:
        unit = row.get("unit", "s")
        cells = (row["group"], row["measure"], row["anchor"], seconds_text(row["ours_s"], unit),
                 seconds_text(row["anchor_s"], unit),
                 "-" if row["ratio"] is None else "%.2f" % row["ratio"],
                 "" if row["target"] is None else "%.2f" % row["target"])
        mark = {True: "", False: "  over target", None: ""}[row["within"]]
        out.write("  ".join(c.ljust(w) for c, w in zip(cells, widths)).rstrip() + mark + "\n")
    judged = [row for row in table if row["within"] is not None]
    out.write("%d of %d rows with a target within it\n"
              % (sum(row["within"] for row in judged), len(judged)))


def write_csv(table, path):
    directory = os.path.dirname(path)
    if directory:
        os.makedirs(directory, exist_ok=True)
    with open(path, "w", newline="") as stream:
        writer = csv.DictWriter(stream, fieldnames=COLUMNS)
        writer.writeheader()
        for row in table:
            writer.writerow({key: ("" if row[key] is None else row[key]) for key in COLUMNS})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer, shorter runs")
    parser.add_argument("--csv", default="build/bench-compare.csv", help="where the CSV goes")
    parser.add_argument("--only", action="append", metavar="GROUP",
                        help="run only this group (may be repeated)")
    args = parser.parse_args()
    start = time.monotonic()
    table = run(args.only, args.quick)
    write_csv(table, args.csv)
    print_table(table)
    print("written to %s (%.0f s)" % (args.csv, time.monotonic() - start))


if __name__ == "__main__":
    main()
