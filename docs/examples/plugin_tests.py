"""Tests that use the pytest plugin's fixtures; run them with pytest, or as a script."""

import sys
from typing import TYPE_CHECKING, Callable

import pytest

import tovralib
import tovralib.aio

if TYPE_CHECKING:  # pytest loads the plugin itself
    from tovralib.pytest_plugin import TovraServer


def test_a_database_of_its_own(tovra_session_client: tovralib.Client) -> None:
    # A new, empty database on the session's server, open; dropped after the test.
    tovra_session_client.query_database("CREATE TABLE invoices (amount DECIMAL(10, 2))")
    tovra_session_client.query_database("INSERT INTO invoices VALUES (9.99), (0.01)")
    _, _, rows = tovra_session_client.query_database(
        'SELECT SUM(amount) AS "total [DECIMAL]" FROM invoices')
    assert rows == [[tovralib.Decimal("10.00")]]


def test_another_user(tovra_target: "TovraServer",
                      tovra_connect: Callable[..., tovralib.Client]) -> None:
    if tovra_target.local is None:
        pytest.skip("a server of yours has its own users")
    tovra_target.add_user("anna", "her-password")
    anna = tovra_connect("anna", "her-password", new_database=True)
    info = anna.get_connection_info() or {}
    assert info["user"]["name"] == "anna"


@pytest.mark.asyncio
async def test_with_asyncio(tovra_async_client: tovralib.aio.AsyncClient) -> None:
    await tovra_async_client.query_database("CREATE TABLE t (n INTEGER)")
    _, _, rows = await tovra_async_client.query_database("SELECT COUNT(*) FROM t")
    assert rows == [[0]]


if __name__ == "__main__":
    sys.exit(pytest.main(["-q", "-p", "tovralib.pytest_plugin", "-p", "no:cacheprovider",
                          __file__]))
