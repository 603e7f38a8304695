"""Connect to a server, sign in, create a company database and query it."""

import os

import tovralib

# connect() reads what it is not given from TOVRA_HOST, TOVRA_PORT, TOVRA_USER,
# TOVRA_PASSWORD, TOVRA_DATABASE and TOVRA_DRIVER; here the server's administrator signs in.
PASSWORD = os.environ["TOVRA_PASSWORD"]
client = tovralib.connect(user="admin", password=PASSWORD)
print("connected:", client.get_connection_info())

try:
    # Creating a database needs the administrator password; opening it binds it to this session.
    uuid = client.create_database(PASSWORD, "sqlite", "shop", desc="A small shop")
    print("created database", uuid)
    client.open_database("sqlite", "shop")

    client.query_database("CREATE TABLE items (code TEXT, price DECIMAL(10, 2))")
    client.query_database("INSERT INTO items VALUES ('A1', 19.99), ('B2', 5.01)")
    affected, columns, rows = client.query_database("SELECT code, price FROM items ORDER BY code")
    print(columns, rows)

    # Failures are tovralib.Error, of the class their code selects.
    try:
        client.query_database("SELECT * FROM no_such_table")
    except tovralib.QueryFailed as error:
        print("the server said %d: %s" % (error.code, error.message))
finally:
    client.disconnect()
