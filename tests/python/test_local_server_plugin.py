"""The pytest fixtures of a local server, used as a user's tests would use them."""

import tovralib


def test_a_test_needs_three_lines(tovra_client):
    tovra_client.query_database("CREATE TABLE invoices (id INTEGER PRIMARY KEY, amount DECIMAL)")
    assert tovra_client.query_database("INSERT INTO invoices (amount) VALUES (9.99)")[0] == 1


def test_each_test_gets_a_fresh_server(tovra_client):
    assert tovra_client.query_database("SELECT name FROM sqlite_master WHERE type = 'table' "
                                       "AND name = 'invoices'")[2] == []


def test_the_address_and_the_administrator_password(tovra_server, tovra_address):
    host, port = tovra_address
    assert host == "127.0.0.1" and port == tovra_server.port
    client = tovralib.Client()
    client.connect(host=host, port=port)
    client.authenticate("admin", tovra_server.admin_password)
    assert client.list_databases() == {"sqlite": []}


def test_the_session_server_is_shared(tovra_session_server, request):
    first = request.getfixturevalue("tovra_session_server")
    assert first is tovra_session_server and tovra_session_server.running
