"""A local server inside a Python process: start it on a data folder, work, look at its files."""

import os
import tempfile

import tovralib
from tovralib.server import LocalServer

with tempfile.TemporaryDirectory() as folder:
    data = os.path.join(folder, "data")
    # port=0 picks a free port; the data folder is created, with the administrator password.
    with LocalServer(data, admin_password="choose-one", port=0) as server:
        print(server)  # address and data folder, never the password
        with tovralib.connect("127.0.0.1", server.port, user="admin",
                              password="choose-one") as client:
            client.create_database("choose-one", "sqlite", "shop")
            client.open_database("sqlite", "shop")
            client.query_database("CREATE TABLE items (code TEXT, price DECIMAL(10, 2))")
            client.query_database("INSERT INTO items VALUES ('A1', 19.99)")
            client.backup_database("choose-one", "shop-monday")
            client.close_database()
        server.set_user("anna", "her-password")  # a user who signs in but does not administer
    # Stopped: what it keeps is plain files, one SQLite database each.
    for root, folders, files in sorted(os.walk(data)):
        for name in sorted(files):
            print(os.path.relpath(os.path.join(root, name), data))
