"""Draws the performance page's chart from the benchmark comparison's CSV.

    python3 docs/performance_chart.py [CSV]

The CSV is the one ``bench/compare.py`` writes (columns group, measure, anchor, ours_s,
anchor_s, ratio, target, within): the argument, else $TOVRALIB_BENCH_CSV, else
build/bench-compare.csv when a run left one, else the sample committed beside this script.
Writes docs/_generated/performance.png and performance-source.md, which says which CSV it was.
"""

import csv
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "bench-sample.csv")
MEASURED = os.path.join(HERE, "..", "build", "bench-compare.csv")
OUT = os.path.join(HERE, "_generated")


def source(argv):
    if len(argv) > 1:
        return argv[1], False
    if os.environ.get("TOVRALIB_BENCH_CSV"):
        return os.environ["TOVRALIB_BENCH_CSV"], False
    if os.path.exists(MEASURED):
        return MEASURED, False
    return SAMPLE, True


def rows(path):
    with open(path, newline="", encoding="utf-8") as stream:
        table = [row for row in csv.DictReader(stream) if row["ratio"]]
    if not table:
        raise SystemExit("%s: no row with a ratio" % path)
    return table


def draw(table, path):
    labels = ["%s: %s\nvs %s" % (r["group"], r["measure"], r["anchor"]) for r in table]
    ratios = [float(r["ratio"]) for r in table]
    # Green: within the row's target, or, without one, faster than the other library.
    limits = [float(r["target"]) if r["target"] else 1.0 for r in table]
    colours = ["#2a7f62" if ratio <= limit else "#c0504d" for ratio, limit in zip(ratios, limits)]
    figure, axes = plt.subplots(figsize=(9, 0.55 * len(table) + 1.2))
    positions = range(len(table))
    axes.barh(positions, ratios, color=colours)
    for position, row in zip(positions, table):
        if row["target"]:
            axes.plot([float(row["target"])] * 2, [position - 0.4, position + 0.4],
                      color="black", linewidth=1.5)
    axes.axvline(1.0, color="grey", linestyle=":", linewidth=1)
    axes.set_yticks(list(positions))
    axes.set_yticklabels(labels, fontsize=8)
    axes.invert_yaxis()
    axes.set_xlabel("time of tovralib / time of the other library\n"
                    "(below 1: tovralib is faster; black mark: the target; red: over it)")
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)


def main(argv):
    path, sample = source(argv)
    table = rows(path)
    os.makedirs(OUT, exist_ok=True)
    draw(table, os.path.join(OUT, "performance.png"))
    if sample:
        note = ("No benchmark output was found in this build tree, so the chart shows the "
                "sample committed as `docs/bench-sample.csv`, measured with `bench/compare.py` "
                "on the project's two-core development machine.")
    else:
        note = "The chart shows the benchmark output `%s`." % os.path.relpath(path, HERE + "/..")
    with open(os.path.join(OUT, "performance-source.md"), "w", encoding="utf-8") as stream:
        stream.write(note + "\n")
    print("performance chart: %d ratios from %s" % (len(table), path))


if __name__ == "__main__":
    main(sys.argv)
