"""Type information works where the package is installed, not only in the source tree.

A fresh virtual environment gets what the wheel installs in site-packages: the native module, the
package and the stub-only package ``_tovralib-stubs``. Then ``mypy --strict`` checks, in one run,
a script that uses the package as its documentation shows (it must pass) and a script with
planted mistakes (each must be reported on its own line).

``make dist`` runs this module against the environment where the real wheel was installed
(``TOVRALIB_TYPING_VENV``); ``make test`` lays the same files out by hand, without a wheel build.
"""

import importlib.util
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import textwrap

import pytest

pytest.importorskip("mypy")

SOURCE = os.path.join(os.path.dirname(__file__), "..", "..", "python")

GOOD = textwrap.dedent('''\
    import asyncio

    import tovralib
    import tovralib.aio
    from tovralib import Client, Decimal


    def total(prices: list[Decimal]) -> Decimal:
        amount = Decimal(0)
        for price in prices:
            amount = amount + price
        return amount.round(2)


    def first_rows(client: Client) -> list[list[object]]:
        client.connect(host="127.0.0.1", port=5000, timeout=5000)
        affected, columns, rows = client.query_database("SELECT 1")
        return [list(row) for row in rows] if affected >= 0 and columns else []


    async def listing() -> list[object]:
        async with tovralib.aio.AsyncClient(host="127.0.0.1", port=5000) as client:
            drivers = await client.list_drivers()
        return list(drivers)


    def opened() -> Client:
        return tovralib.connect("127.0.0.1", 5000, user="clerk",
                                row_factory=tovralib.rows.dict_row)


    async def opened_async() -> tovralib.aio.AsyncClient:
        return await tovralib.aio.connect(database="shop", timeout=5000)


    def fails(error: tovralib.Error) -> str:
        return "%d %s" % (error.code, error.message)


    print(total([Decimal("1.10"), Decimal(2)]), asyncio.run(listing()))
    ''')

# Each planted mistake carries a marker; mypy must report an error on each marked line.
BAD = textwrap.dedent('''\
    import tovralib
    from tovralib import Client, Decimal

    client = Client()
    client.connect(host="127.0.0.1", port="5000")  # MISTAKE port
    client.query_database(42)  # MISTAKE query
    cents: int = Decimal("1.10")  # MISTAKE decimal
    tovralib.connect(port=[5000])  # MISTAKE connect
    ''')


def _site_packages(venv):
    python = os.path.join(venv, "bin", "python")
    out = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"],
                         capture_output=True, text=True, check=True)
    return python, out.stdout.strip()


def _lay_out(venv):
    """A fresh environment holding what an installed wheel holds; returns its interpreter."""
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", venv], check=True)
    python, site = _site_packages(venv)
    spec = importlib.util.find_spec("_tovralib")
    if spec is None or not spec.origin or not spec.origin.endswith(
            sysconfig.get_config_var("EXT_SUFFIX")):
        pytest.skip("the native module is not built")
    shutil.copy(spec.origin, site)
    shutil.copytree(os.path.join(SOURCE, "tovralib"), os.path.join(site, "tovralib"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copytree(os.path.join(SOURCE, "_tovralib-stubs"), os.path.join(site, "_tovralib-stubs"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    return python


@pytest.fixture(scope="module")
def venv_python(tmp_path_factory):
    given = os.environ.get("TOVRALIB_TYPING_VENV")
    if given:
        return _site_packages(given)[0]
    return _lay_out(str(tmp_path_factory.mktemp("venv") / "env"))


def test_mypy_strict_finds_the_types_of_an_installed_package(venv_python, tmp_path):
    (tmp_path / "good.py").write_text(GOOD)
    (tmp_path / "bad.py").write_text(BAD)
    # Run from the scripts' folder, away from the source tree, so that only site-packages
    # can answer for tovralib and _tovralib.
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH")}
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--no-error-summary",
         "--python-executable", venv_python, "good.py", "bad.py"],
        cwd=tmp_path, capture_output=True, text=True, env=env, timeout=300)
    errors = [line for line in done.stdout.splitlines() if ": error:" in line]
    assert not [e for e in errors if e.startswith("good.py")], done.stdout + done.stderr
    marked = {number for number, line in enumerate(BAD.splitlines(), 1) if "# MISTAKE" in line}
    reported = {int(m.group(1)) for m in (re.match(r"bad\.py:(\d+):", e) for e in errors) if m}
    assert reported == marked, done.stdout + done.stderr
    port_error = [e for e in errors if e.startswith("bad.py:5:")]
    assert '"connect"' in port_error[0] and '"str", "str"' in port_error[0], port_error


def test_the_installed_package_imports_from_its_environment(venv_python, tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    done = subprocess.run(
        [venv_python, "-c", "import tovralib, _tovralib, tovralib.aio; "
                            "print(tovralib.Decimal('1.10') * 3); print(tovralib.__file__); "
                            "print(_tovralib.__file__); print(tovralib.__version__)"],
        cwd=tmp_path, capture_output=True, text=True, env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    product, package, module, version = done.stdout.split("\n")[:4]
    environment = os.path.dirname(os.path.dirname(venv_python))
    assert product == "3.3"
    assert package.startswith(environment) and module.startswith(environment), done.stdout
    # The version from the wheel's metadata; files laid out by hand have none.
    with open(os.path.join(SOURCE, "..", "pyproject.toml"), encoding="utf-8") as stream:
        project = re.search(r'^version = "([^"]+)"$', stream.read(), re.M).group(1)
    assert version == (project if os.environ.get("TOVRALIB_TYPING_VENV") else "0+unknown")
