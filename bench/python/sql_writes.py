"""SQL writes through Database.sql_rows beside Python's sqlite3 doing the
same in the same run, on a table that already holds PREFILL rows:
one-row INSERTs each in its own autocommitted statement, and one-row
INSERTs inside one BEGIN ... COMMIT. sqlite3 runs in WAL mode with
synchronous=FULL on a file database and is handed the same literal texts.
Prints statements per second and the ratio ours/SQLite (throughput; above 1
is faster), and the share of the transaction's time spent before COMMIT
(parsing, routing and staging the statements)."""
import json
import os
import sqlite3
import tempfile
import time

import rerazuder_kit_py as rz

PREFILL = int(os.environ.get("RERAZUDER_BENCH_PREFILL", "100000"))
SINGLE = int(os.environ.get("RERAZUDER_BENCH_SINGLE", "1000"))
IN_TRANSACTION = int(os.environ.get("RERAZUDER_BENCH_IN_TRANSACTION", "10000"))


def column(column_id, name, storage, primary_key=False):
    return {"id": column_id, "name": name, "storage_type": storage, "application_type": storage,
            "nullable": not primary_key, "primary_key": primary_key, "default": None, "generated": False}


SCHEMA = json.dumps({"tables": [{
    "id": 1, "name": "items",
    "columns": [column(1, "id", "int64", True), column(2, "name", "text"), column(3, "n", "int64")],
    "primary_key": ["id"],
}]})


def texts(first, count):
    return [f"INSERT INTO items (id, name, n) VALUES ({i}, 'name-{i}', {i * 7})" for i in range(first, first + count)]


def timed(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def ours(path):
    db = rz.Database.create(path, SCHEMA)
    txn = db.begin()
    txn.insert_many_py("items", [{"id": i, "name": f"name-{i}", "n": i * 7} for i in range(PREFILL)])
    txn.commit()
    return db


def theirs(path):
    connection = sqlite3.connect(path, isolation_level=None)
    connection.execute("PRAGMA journal_mode=WAL")
    connection.execute("PRAGMA synchronous=FULL")
    connection.execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, n INTEGER)")
    connection.execute("BEGIN")
    connection.executemany("INSERT INTO items VALUES (?, ?, ?)", ((i, f"name-{i}", i * 7) for i in range(PREFILL)))
    connection.execute("COMMIT")
    return connection


def report(name, count, ours_s, sqlite_s):
    ours_rate, sqlite_rate = count / ours_s, count / sqlite_s
    print(f"{name:40} {ours_rate:12,.0f} {sqlite_rate:12,.0f} {ours_rate / sqlite_rate:8.2f}")


def main():
    with tempfile.TemporaryDirectory() as scratch:
        db = ours(os.path.join(scratch, "ours"))
        connection = theirs(os.path.join(scratch, "theirs.sqlite"))
        print(f"{PREFILL:,} rows already in the table")
        print(f"{'statement':40} {'ours /s':>12} {'sqlite /s':>12} {'ratio':>8}")

        single = texts(PREFILL, SINGLE)
        ours_s = timed(lambda: [db.sql_rows(text) for text in single])
        sqlite_s = timed(lambda: [connection.execute(text) for text in single])
        report("one-row INSERT, autocommit", SINGLE, ours_s, sqlite_s)

        batch = texts(PREFILL + SINGLE, IN_TRANSACTION)
        staged = {}

        def ours_transaction():
            db.sql_rows("BEGIN")
            staged["s"] = timed(lambda: [db.sql_rows(text) for text in batch])
            db.sql_rows("COMMIT")

        def sqlite_transaction():
            connection.execute("BEGIN")
            for text in batch:
                connection.execute(text)
            connection.execute("COMMIT")

        ours_s = timed(ours_transaction)
        sqlite_s = timed(sqlite_transaction)
        report(f"{IN_TRANSACTION:,} one-row INSERTs in BEGIN...COMMIT", IN_TRANSACTION, ours_s, sqlite_s)
        print(f"  parse, route and stage: {100 * staged['s'] / ours_s:.0f}% of ours; COMMIT the rest")

        count = db.sql_rows("SELECT count(*) AS c FROM items")[0]["c"]
        expected = PREFILL + SINGLE + IN_TRANSACTION
        if count != expected:
            raise SystemExit(f"ours holds {count} rows, expected {expected}")
        connection.close()
        db.close()


if __name__ == "__main__":
    main()
