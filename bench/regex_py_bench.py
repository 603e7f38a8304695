"""Times _tovralib.regexp_find_all against re.findall.

Run from the source tree after a build:

    PYTHONPATH=build:python python3 bench/regex_py_bench.py [--size-mb N] [--repeat N]

One text of about --size-mb MB (default 10) of invoice-like lines, mostly
ASCII with accented Italian words, is searched with five patterns of
different shapes: a literal, a run of a character class, an alternation,
groups, and non-ASCII characters. Both functions are given the same str and
must return the same list. Each figure is the best of --repeat runs; the
ratio is re's time over regexp_find_all's (above 1, tovralib is faster).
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


def best_of(repeat, function, text):
    """The best time of `function(copy)` over `repeat` fresh copies of `text`.

    A fresh str each time: regexp_find_all searches a str's UTF-8 form, which
    the interpreter makes on first demand and keeps in the object, so a reused
    object would hide that cost.
    """
    best = None
    result = None
    for _ in range(repeat):
        copy = (text + ".")[:-1]
        start = time.perf_counter()
        result = function(copy)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=float, default=10.0)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    text = make_text(int(args.size_mb * 1024 * 1024))
    print("regexp_find_all against re.findall, %.1f MB of text, best of %d"
          % (len(text.encode()) / 1048576.0, args.repeat))
    print("%-12s %-32s %9s %10s %10s %7s" % ("shape", "pattern", "matches", "re ms",
                                             "tovralib", "ratio"))
    for shape, pattern in PATTERNS:
        compiled = re.compile(pattern)
        re_time, expected = best_of(args.repeat, compiled.findall, text)
        ours_time, found = best_of(args.repeat,
                                   lambda copy: _tovralib.regexp_find_all(pattern, copy), text)
        if found != expected:
            raise SystemExit("%s: the results differ" % shape)
        print("%-12s %-32s %9d %10.1f %10.1f %7.2f" % (shape, pattern, len(found),
                                                      re_time * 1000, ours_time * 1000,
                                                      re_time / ours_time))


if __name__ == "__main__":
    main()
