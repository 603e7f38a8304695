"""Times _tovralib.save_xml and load_xml against lxml on the same documents.

Run from the source tree after a build:

    PYTHONPATH=build:python python3 bench/xml_py_bench.py [--rows N] [--repeat N]

The data is one dictionary holding a list of --rows rows (10,000 by default)
of mixed values: integers, decimals, floats, texts with and without accents,
booleans, None, dates, timestamps, times, bytes and a short list.

save: save_xml(data) against lxml building the tree of the same shape (one
element per value, named after its type, the key in a "name" attribute, the
same value texts) with etree.Element/SubElement and serialising it with
etree.tostring(pretty_print=True) to a str.

load: load_xml(text) against lxml parsing the same text with
etree.fromstring and walking the tree back into the same dictionary (the
value texts read back into int, Decimal, float, datetime, ... by element
name). The parse alone is shown too: it is lxml's floor, not the same work.

Each figure is the best of --repeat runs. Ratios are tovralib's time over
lxml's: below 1, tovralib is faster; the target is at most 1.5.
"""

import argparse
import datetime as dt
import random
import time

import tovralib  # noqa: F401  (defines what _tovralib needs at import)
import _tovralib
from _tovralib import Decimal

try:
    from lxml import etree
except ImportError:  # pragma: no cover - reported in the output
    etree = None


WORDS = ["invoice", "stock", "warehouse", "caffè", "società", "prezzo", "quantity",
         "customer", "supplier", "città", "order", "ledger"]


def make_table(rows, seed=7):
    rng = random.Random(seed)
    start = dt.datetime(2024, 1, 1, 8, 0)
    table = []
    for i in range(rows):
        table.append({
            "id": i + 1,
            "code": "%s-%05d" % (rng.choice(WORDS).upper(), rng.randrange(10 ** 5)),
            "description": " ".join(rng.choice(WORDS) for _ in range(rng.randrange(2, 8))),
            "price": Decimal("%d.%02d" % (rng.randrange(5000), rng.randrange(100))),
            "weight": rng.uniform(0, 100),
            "quantity": rng.randrange(-50, 1000),
            "active": rng.random() < 0.5,
            "note": None if rng.random() < 0.7 else rng.choice(WORDS),
            "created": start + dt.timedelta(seconds=rng.randrange(10 ** 7),
                                            milliseconds=rng.randrange(1000)),
            "due": dt.date(2024, 1, 1) + dt.timedelta(days=rng.randrange(365)),
            "slot": dt.time(rng.randrange(24), rng.randrange(60)),
            "digest": bytes(rng.randrange(256) for _ in range(8)),
            "tags": [rng.choice(WORDS) for _ in range(rng.randrange(0, 3))],
        })
    return {"rows": table}


# ---- lxml doing the same work ------------------------------------------------

def value_element(parent, value, name=None):
    """Appends the element of `value` as save_xml writes it."""
    if value is None:
        tag, text = "null", None
    elif isinstance(value, bool):
        tag, text = "bool", "true" if value else "false"
    elif isinstance(value, int):
        tag, text = "integer", str(value)
    elif isinstance(value, Decimal):
        tag, text = "decimal", str(value)
    elif isinstance(value, float):
        tag, text = "float", repr(value)
    elif isinstance(value, dt.datetime):
        tag, text = "timestamp", value.strftime("%Y-%m-%d %H:%M:%S.") + "%03d" % (value.microsecond // 1000)
    elif isinstance(value, dt.date):
        tag, text = "date", value.isoformat()
    elif isinstance(value, dt.time):
        tag, text = "time", value.strftime("%H:%M:%S")
    elif isinstance(value, bytes):
        tag, text = "blob", value.hex().upper()
    elif isinstance(value, str):
        tag, text = "text", value
    elif isinstance(value, list):
        element = etree.SubElement(parent, "list") if parent is not None else etree.Element("list")
        for item in value:
            value_element(element, item)
        tag = None
    else:
        element = etree.SubElement(parent, "table") if parent is not None else etree.Element("table")
        for key, item in value.items():
            value_element(element, item, key)
        tag = None
    if tag is not None:
        element = etree.SubElement(parent, tag)
        if text:
            element.text = text
    if name is not None:
        element.set("name", name)
    return element


def lxml_save(data):
    root = value_element(None, data)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            + etree.tostring(root, encoding="unicode", pretty_print=True))


READERS = {
    "null": lambda text: None,
    "bool": lambda text: text == "true",
    "integer": int,
    "decimal": Decimal,
    "float": float,
    "timestamp": lambda text: dt.datetime.strptime(text, "%Y-%m-%d %H:%M:%S.%f"),
    "date": dt.date.fromisoformat,
    "time": dt.time.fromisoformat,
    "blob": bytes.fromhex,
    "text": lambda text: text,
}


def element_value(element):
    tag = element.tag
    if tag == "table":
        return {child.get("name"): element_value(child) for child in element}
    if tag == "list":
        return [element_value(child) for child in element]
    return READERS[tag]((element.text or "").strip())


def lxml_load(text):
    return element_value(etree.fromstring(text.encode("utf-8")))


def lxml_parse(text):
    return etree.fromstring(text.encode("utf-8"))


# ---- running -----------------------------------------------------------------

def best(function, argument, repeat):
    times = []
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = function(argument)
        times.append(time.perf_counter() - start)
    return min(times), result


def compare(quick=False):
    """Rows for bench/compare.py: seconds for the whole document, ours and lxml's."""
    rows_count, repeat = (2000, 3) if quick else (10000, 5)
    data = make_table(rows_count)
    ours_save, text = best(_tovralib.save_xml, data, repeat)
    ours_load, back = best(_tovralib.load_xml, text, repeat)
    their_save = their_load = None
    if etree is not None:
        their_save, their_text = best(lxml_save, data, repeat)
        their_load, their_back = best(lxml_load, text, repeat)
        assert their_text == text and their_back == back, "the two sides did other work"
    return [{"measure": "save_xml, %d rows" % rows_count, "ours": ours_save,
             "anchor": their_save, "anchor_name": "lxml build + serialise", "target": 1.5},
            {"measure": "load_xml, %d rows" % rows_count, "ours": ours_load,
             "anchor": their_load, "anchor_name": "lxml parse + dictionary", "target": 1.5}]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    data = make_table(args.rows)
    ours_save, text = best(_tovralib.save_xml, data, args.repeat)
    ours_load, back = best(_tovralib.load_xml, text, args.repeat)
    assert back["rows"][0]["code"] == data["rows"][0]["code"]
    print(f"XML, {args.rows} rows, {len(text.encode()) / 1e6:.1f} MB of text, best of {args.repeat}")
    print(f"  {'':28}{'tovralib':>10}{'lxml':>10}{'ratio':>8}")
    if etree is None:
        print(f"  {'save_xml':28}{ours_save * 1e3:8.1f}ms{'':>10}  (lxml not installed)")
        print(f"  {'load_xml':28}{ours_load * 1e3:8.1f}ms")
        return
    their_save, their_text = best(lxml_save, data, args.repeat)
    their_load, their_back = best(lxml_load, text, args.repeat)
    their_parse, _ = best(lxml_parse, text, args.repeat)
    # Both sides did the same work.
    assert their_text == text, "the lxml side writes another text"
    assert their_back == back, "the lxml side reads other values"
    rows = [
        ("save (build + serialise)", ours_save, their_save),
        ("load (parse + dictionary)", ours_load, their_load),
        ("load vs lxml parse only", ours_load, their_parse),
    ]
    for label, ours, theirs in rows:
        print(f"  {label:28}{ours * 1e3:8.1f}ms{theirs * 1e3:8.1f}ms{ours / theirs:8.2f}")


if __name__ == "__main__":
    main()
