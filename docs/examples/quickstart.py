"""Connect to a server, sign in, create a company database and query it."""

import os

import tovralib

HOST = os.environ.get("TOVRALIB_HOST", "127.0.0.1")
PORT = int(os.environ["TOVRALIB_PORT"])
PASSWORD = os.environ["TOVRALIB_PASSWORD"]  # the server's administrator password

client = tovralib.Client()
info = client.connect(host=HOST, port=PORT)
print("connected to", info["name"])

user = client.authenticate("admin", PASSWORD)
print("signed in as", user["NickName"])

# Creating a database needs the administrator password; opening it binds it to this session.
client.create_database(PASSWORD, "sqlite", "shop", desc="A small shop")
client.open_database("sqlite", "shop")

client.query_database("CREATE TABLE items (code TEXT, price DECIMAL(10, 2))")
client.query_database("INSERT INTO items VALUES ('A1', 19.99), ('B2', 5.01)")
affected, columns, rows = client.query_database("SELECT code, price FROM items ORDER BY code")
print(columns, rows)

try:
    client.query_database("SELECT * FROM no_such_table")
except tovralib.Error as error:
    print("the server said %d: %s" % (error.code, error.message))

client.close_database()
client.disconnect()
