"""Sphinx configuration of the tovralib documentation (``make docs``)."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "_ext"))

project = "tovralib"
author = "the tovralib developers"
copyright = "2026, the tovralib developers"
release = "0.1.0"

extensions = ["myst_parser", "sphinx.ext.autodoc", "stub_signatures"]
source_suffix = {".md": "markdown"}
exclude_patterns = ["_build", "examples", "README.md"]
myst_heading_anchors = 3
html_theme = "alabaster"
html_static_path = []
autodoc_member_order = "bysource"
autodoc_typehints = "signature"
# Signatures with their types come from the stubs (see _ext/stub_signatures.py).
stub_signatures = {
    os.path.join(HERE, "..", "python", "_tovralib-stubs", "__init__.pyi"): ["_tovralib", "tovralib"],
    os.path.join(HERE, "..", "python", "tovralib", "aio.pyi"): ["tovralib.aio"],
}

# The performance chart is drawn from the benchmark's CSV at every build.
subprocess.run([sys.executable, os.path.join(HERE, "performance_chart.py")], check=True)
