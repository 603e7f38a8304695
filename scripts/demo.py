"""Shows what the tovralib module offers."""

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
        doc = (obj.__doc__ or "").splitlines()[0] if obj.__doc__ else ""
        print("  %-16s %s" % (name, doc))
