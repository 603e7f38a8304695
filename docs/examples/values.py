"""Exact decimals and the streaming JSON encoder and decoder; no server needed."""

import datetime
import decimal
import json

import tovralib

price = tovralib.Decimal("19.99")
total = price * 3
print(total, total / 7, (total / 7).round(tovralib.Decimal("0.01")))

encoder = tovralib.JSONEncoder("utf-8", False)
encoder.write({"invoice": 1042, "total": total, "due": datetime.date(2027, 1, 31)})
document = encoder.generate()
print(document.decode())


class Keys(tovralib.JSONDecoder):
    """Collects the keys of every map, as the decoder reads them."""

    def __init__(self) -> None:
        super().__init__()
        self.keys: list[str] = []

    def read_key(self, key: str, /) -> None:
        self.keys.append(key)


decoder = Keys()
decoder.parse(document)
decoder.complete_parse()
print(decoder.keys)


# The standard library's json with tovralib's values: decimals as text with every digit,
# dates and times in ISO form.
row = {"total": total, "rate": decimal.Decimal("0.0450"), "due": datetime.date(2027, 1, 31)}
print(json.dumps(row, default=tovralib.json_default))
