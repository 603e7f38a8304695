"""Times _tovralib.regexp_find_all against re.findall.

Run from the source tree after a build:

    PYTHONPATH=build:python python3 bench/regex_py_bench.py [--size-mb N] [--repeat N]

One text of about --size-mb MB (default 10) of invoice-like lines, mostly
ASCII with accented Italian words, is searched with five patterns of
different shapes: a literal, a run of a character class, an alternation,
groups, and non-ASCII characters. A second text of the same size, made of
short key=value pairs, is searched with a pattern of two groups that matches
every few bytes, so that the cost of each match and of its item dominates.
Both functions are given the same str and must return the same list. Each figure is the best of --repeat runs, the two
sides taking turns; the ratio is re's time over regexp_find_all's (above 1,
tovralib is faster). compare() gives the same figures to bench/compare.py.
"""

import argparse
import random
import re
import time

import tovralib  # noqa: F401  (defines what _tovralib needs at import)
import _tovralib

WORDS = ["invoice", "stock", "warehouse", "caffè", "società", "prezzo", "quantity",
         "customer", "supplier", "città", "order", "ledger", "perché", "più"]

PATTERNS = [
    ("literal", "warehouse"),
    ("class run", "[0-9]+"),
    ("alternation", "invoice|order|ledger|supplier"),
    ("groups", r"([A-Z]{3})-([0-9]{5})"),
    ("unicode", "[àèéìòù][a-z]*"),
]

# Searched in the dense text: a match of two groups every six bytes or so.
DENSE = ("dense groups", r"([a-z]+)=([0-9]+)")


def make_text(target_bytes, seed=11):
    rng = random.Random(seed)
    lines = []
    size = 0
    while size < target_bytes:
        line = "%s %s-%05d %s %d.%02d\n" % (
            rng.choice(WORDS), rng.choice(WORDS)[:3].upper(), rng.randrange(10 ** 5),
            " ".join(rng.choice(WORDS) for _ in range(rng.randrange(2, 7))),
            rng.randrange(10000), rng.randrange(100))
        lines.append(line)
        size += len(line.encode())
    return "".join(lines)


def make_dense_text(target_bytes, seed=13):
    """Lines of short key=value pairs (keys of one to three letters, values of one to three
    digits), about target_bytes long."""
    rng = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyz"
    pairs = []
    size = 0
    while size < target_bytes:
        pair = "%s=%d%s" % ("".join(rng.choice(letters) for _ in range(rng.randrange(1, 4))),
                            rng.randrange(1000), "\n" if rng.random() < 0.1 else ";")
        pairs.append(pair)
        size += len(pair)
    return "".join(pairs)


def best_in_turns(repeat, text, functions):
    """The best time and the last result of each of `functions`, called on
    `repeat` fresh copies of `text` in turns (so that a busy machine slows
    both sides alike).

    A fresh str each time: regexp_find_all searches a str's UTF-8 form, which
    the interpreter makes on first demand and keeps in the object, so a reused
    object would hide that cost.
    """
    best = [None] * len(functions)
    results = [None] * len(functions)
    for _ in range(repeat):
        for i, function in enumerate(functions):
            copy = (text + ".")[:-1]
            start = time.perf_counter()
            results[i] = function(copy)
            elapsed = time.perf_counter() - start
            best[i] = elapsed if best[i] is None else min(best[i], elapsed)
    return best, results


def measure(size_mb, repeat):
    """(shape, pattern, matches, re seconds, tovralib seconds) for each pattern."""
    plain = make_text(int(size_mb * 1024 * 1024))
    dense = make_dense_text(int(size_mb * 1024 * 1024))
    rows = []
    for (shape, pattern), text in [(p, plain) for p in PATTERNS] + [(DENSE, dense)]:
        compiled = re.compile(pattern)
        (theirs, ours), (expected, found) = best_in_turns(
            repeat, text, [compiled.findall, lambda copy: _tovralib.regexp_find_all(pattern, copy)])
        if found != expected:
            raise SystemExit("%s: the results differ" % shape)
        rows.append((shape, pattern, len(found), theirs, ours))
    return rows


def compare(quick):
    """Rows for bench/compare.py: the time of each shape, ours against re's."""
    size_mb, repeat = (2.0, 3) if quick else (10.0, 5)
    return [{"measure": "regexp_find_all %s, %g MB" % (shape, size_mb), "ours": ours,
             "anchor": theirs, "anchor_name": "re.findall", "target": 1.0}
            for shape, _, _, theirs, ours in measure(size_mb, repeat)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=float, default=10.0)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    print("regexp_find_all against re.findall, %.1f MB of text, best of %d"
          % (args.size_mb, args.repeat))
    print("%-12s %-32s %9s %10s %10s %7s" % ("shape", "pattern", "matches", "re ms",
                                             "tovralib", "ratio"))
    for shape, pattern, matches, theirs, ours in measure(args.size_mb, args.repeat):
        print("%-12s %-32s %9d %10.1f %10.1f %7.2f" % (shape, pattern, matches, theirs * 1000,
                                                      ours * 1000, theirs / ours))


if __name__ == "__main__":
    main()
