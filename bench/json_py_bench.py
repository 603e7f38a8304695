"""Times _tovralib.JSONEncoder and JSONDecoder against the usual alternatives.

Run from the source tree after a build:

    PYTHONPATH=build:python python3 bench/json_py_bench.py [--size-mb N] [--repeat N]

Encoder: JSONEncoder (compact, then beautified) against json.dumps, over one
document of about 10 MB of mixed values (maps, arrays, texts with and without
accents, ints, floats, booleans, nulls).

Decoder: a JSONDecoder subclass whose six methods count the events, against
ijson's yajl2_c backend counting the events of ijson.basic_parse over the same
bytes (floats become decimals in both). Both see the same number of events.

Each figure is the best of --repeat runs. Ratios are tovralib over the other
(for throughput: above 1, tovralib is faster). bench/compare.py runs the
compact encoder and the one-piece decoder together with the project's other
comparisons, as time ratios.
"""

import argparse
import io
import json
import random
import time

import tovralib  # noqa: F401  (defines what _tovralib needs at import)
import _tovralib

try:
    import ijson.backends.yajl2_c as ijson_yajl2_c
except ImportError:  # pragma: no cover - reported in the output
    ijson_yajl2_c = None


WORDS = ["invoice", "stock", "warehouse", "caffè", "società", "prezzo", "quantity",
         "customer", "supplier", "città", "order", "ledger"]


def make_document(target_bytes, seed=7):
    """A list of records that serialises to about target_bytes."""
    rng = random.Random(seed)
    records = []
    size = 0
    while size < target_bytes:
        record = {
            "id": rng.randrange(1, 10 ** 6),
            "code": "%s-%05d" % (rng.choice(WORDS).upper(), rng.randrange(10 ** 5)),
            "description": " ".join(rng.choice(WORDS) for _ in range(rng.randrange(2, 8))),
            "price": round(rng.uniform(0, 5000), 2),
            "quantity": rng.randrange(-50, 1000),
            "active": rng.random() < 0.5,
            "note": None if rng.random() < 0.7 else rng.choice(WORDS),
            "tags": [rng.choice(WORDS) for _ in range(rng.randrange(0, 4))],
            "lines": [{"row": i, "amount": round(rng.uniform(-100, 100), 3),
                       "vat": rng.choice([4, 10, 22])} for i in range(rng.randrange(1, 4))],
        }
        records.append(record)
        size += len(json.dumps(record)) + 2
    return records


def best(function, repeat):
    times = []
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times), result


class Counter(_tovralib.JSONDecoder):
    def __init__(self):
        super().__init__()
        self.events = 0

    def read(self, value):
        self.events += 1

    def read_key(self, key):
        self.events += 1

    def start_map(self):
        self.events += 1

    def end_map(self):
        self.events += 1

    def start_array(self):
        self.events += 1

    def end_array(self):
        self.events += 1


def encode_tovralib(document, pretty):
    encoder = _tovralib.JSONEncoder("utf-8", pretty)
    encoder.write(document)
    return encoder.generate()


def decode_tovralib(data, piece):
    decoder = Counter()
    for start in range(0, len(data), piece):
        decoder.parse(data[start:start + piece])
    decoder.complete_parse()
    return decoder.events


def decode_ijson(data):
    count = 0
    for _ in ijson_yajl2_c.basic_parse(io.BytesIO(data)):
        count += 1
    return count


def best_pair(ours, anchor, repeat):
    """The best of `repeat` runs of each, taking turns so that a change in the
    machine's load falls on both alike."""
    times = {ours: float("inf"), anchor: float("inf")}
    for _ in range(repeat):
        for function in (ours, anchor):
            start = time.perf_counter()
            function()
            times[function] = min(times[function], time.perf_counter() - start)
    return times[ours], times[anchor]


def compare(quick=False, size_mb=10.0):
    """Rows for bench/compare.py: seconds for the whole document, ours and the anchor's."""
    repeat = 2 if quick else 7
    document = make_document(int((2.0 if quick else size_mb) * 1024 * 1024))
    data = json.dumps(document).encode("utf-8")
    label = "%.0f MB mixed document" % (len(data) / 1e6)
    t_ours, t_dumps = best_pair(lambda: encode_tovralib(document, False),
                                lambda: json.dumps(document), repeat)
    rows = [{"measure": "JSON encode, " + label, "ours": t_ours, "anchor": t_dumps,
             "anchor_name": "json.dumps", "target": 0.7}]
    events = decode_tovralib(data, len(data))
    if ijson_yajl2_c is None:
        t_decode, t_ijson = best(lambda: decode_tovralib(data, len(data)), repeat)[0], None
    else:
        n_ijson = decode_ijson(data)
        if events != n_ijson:
            raise AssertionError("event counts differ: %d against %d" % (events, n_ijson))
        t_decode, t_ijson = best_pair(lambda: decode_tovralib(data, len(data)),
                                      lambda: decode_ijson(data), repeat)
    rows.append({"measure": "JSON decode, events counted by a subclass", "ours": t_decode,
                 "anchor": t_ijson, "anchor_name": "ijson yajl2_c basic_parse", "target": 1.0})
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=float, default=10.0)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    document = make_document(int(args.size_mb * 1024 * 1024))
    data = json.dumps(document).encode("utf-8")
    mb = len(data) / 1e6
    print("document: %d records, %.1f MB as JSON" % (len(document), mb))

    print("\nencoder                          seconds      MB/s   ratio")
    t_dumps, text = best(lambda: json.dumps(document), args.repeat)
    print("json.dumps                      %8.3f  %8.1f" % (t_dumps, len(text) / 1e6 / t_dumps))
    for label, pretty in (("JSONEncoder compact", False), ("JSONEncoder pretty", True)):
        seconds, out = best(lambda: encode_tovralib(document, pretty), args.repeat)
        print("%-30s  %8.3f  %8.1f  %6.2f" % (label, seconds, len(out) / 1e6 / seconds,
                                               t_dumps / seconds))

    print("\ndecoder                          seconds   Mevents/s   ratio")
    if ijson_yajl2_c is None:
        print("ijson yajl2_c backend not installed: no comparison")
        t_ijson = None
    else:
        t_ijson, n_ijson = best(lambda: decode_ijson(data), args.repeat)
        print("ijson yajl2_c basic_parse       %8.3f  %10.2f" % (t_ijson, n_ijson / t_ijson / 1e6))
    for label, piece in (("JSONDecoder, one piece", len(data)),
                         ("JSONDecoder, 64 KB pieces", 64 * 1024)):
        seconds, events = best(lambda: decode_tovralib(data, piece), args.repeat)
        ratio = "" if t_ijson is None else "%6.2f" % (t_ijson / seconds)
        print("%-30s  %8.3f  %10.2f  %s" % (label, seconds, events / seconds / 1e6, ratio))
        if t_ijson is not None and events != n_ijson:
            print("  event counts differ: %d against %d" % (events, n_ijson))


if __name__ == "__main__":
    main()
