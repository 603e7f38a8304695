"""Values into queries as parameters, never as pieces of SQL; exceptions by kind."""

import datetime
import decimal
import os

import tovralib
from tovralib import sql

PASSWORD = os.environ["TOVRA_PASSWORD"]
client = tovralib.connect(user="admin", password=PASSWORD)
try:
    client.create_database(PASSWORD, "sqlite", "orders")
    client.open_database("sqlite", "orders")
    client.query_database("CREATE TABLE orders (customer TEXT, amount DECIMAL(10, 2), due DATE)")

    # ? placeholders take a sequence; each value becomes one SQL literal.
    customer = "O'Brien; DROP TABLE orders; --"
    insert = sql.render("INSERT INTO orders VALUES (?, ?, ?)",
                        [customer, decimal.Decimal("120.50"), datetime.date(2027, 3, 1)])
    print(insert)
    client.query_database(insert)

    # :name placeholders take a mapping; a name may come back more than once.
    _, columns, rows = client.query_database(sql.render(
        "SELECT customer, amount, due FROM orders WHERE customer = :who OR amount > :min",
        {"who": customer, "min": 1000}))
    print(columns, rows)
    print(sql.literal(b"\x00\xff"), sql.literal(None), sql.literal(True))

    # A value without a faithful literal, or a missing parameter, never reaches the server.
    try:
        sql.render("SELECT ?, ?", [1])
    except ValueError as error:
        print("refused:", error)

    # Exceptions by kind: each also is the built-in that fits.
    try:
        client.open_database("sqlite", "no_such_database")
    except tovralib.NotFound as error:
        print("not found:", error, error.code == tovralib.codes.DATABASE_NOT_FOUND)
finally:
    client.disconnect()

try:
    tovralib.connect(user="admin", password="not the password")
except PermissionError as error:  # a tovralib.AuthenticationFailed
    print(type(error).__name__, isinstance(error, tovralib.AuthenticationFailed))
