-- The shop's items: run with  tovra exec -f items.sql  (all or nothing).
CREATE TABLE IF NOT EXISTS items (code TEXT PRIMARY KEY, name TEXT, price DECIMAL(10, 2));
DELETE FROM items;
INSERT INTO items VALUES ('A1', 'Tazza', 7.50);
INSERT INTO items VALUES ('B2', 'Teiera; grande', 32.00);
INSERT INTO items VALUES ('C3', 'Cucchiaino', 1.20);
