"""``python -m tovralib``: the command-line tool (see `tovralib.cli`)."""

import sys

from .cli import main

sys.exit(main())
