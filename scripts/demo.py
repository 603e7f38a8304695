"""Shows what the tovralib module offers, and a few of its values at work."""

import datetime

import tovralib
import _tovralib

print("tovralib:", _tovralib.__doc__)
print("types:")
for name in sorted(dir(_tovralib)):
    obj = getattr(_tovralib, name)
    if isinstance(obj, type):
        print("  %-16s %s" % (name, obj.__doc__))
print("functions:")
for name in sorted(dir(_tovralib)):
    obj = getattr(_tovralib, name)
    if callable(obj) and not isinstance(obj, type):
        doc = obj.__doc__.splitlines()[0] if obj.__doc__ else ""
        print("  %-16s %s" % (name, doc))

price = tovralib.Decimal("19.99")
print("\nexact decimals: 3 x %s = %s, / 7 = %s" % (price, price * 3, price / 7))

encoder = tovralib.JSONEncoder()
encoder.write({"invoice": 1042, "total": price * 3, "due": datetime.date(2027, 1, 31)})
document = encoder.generate()
print("JSON out:", document.decode() if isinstance(document, bytes) else document)


class Collect(tovralib.JSONDecoder):
    def __init__(self) -> None:
        super().__init__()
        self.values: list[object] = []

    def read(self, value: object) -> None:
        self.values.append(value)


decoder = Collect()
decoder.parse(document)
decoder.complete_parse()
print("JSON in: ", decoder.values)
