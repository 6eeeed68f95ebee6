"""UPDATE and DELETE through Database.sql_rows beside Python's sqlite3 doing
the same in the same run, on a table of PREFILL rows: one-row UPDATEs and
DELETEs by primary key, each in its own autocommitted statement, and
UPDATEs and DELETEs of a 1% key range. sqlite3 runs in WAL mode with
synchronous=FULL on a file database and is handed the same literal texts.
Prints statements per second and the ratio ours/SQLite (throughput; above 1
is faster), and for the ranges the share of our time spent choosing the
rows (reading the candidates and evaluating the WHERE, measured by the same
statements with a conjunct no row satisfies)."""
import json
import os
import random
import sqlite3
import tempfile
import time

import rerazuder_kit_py as rz

PREFILL = int(os.environ.get("RERAZUDER_BENCH_PREFILL", "100000"))
SINGLE = int(os.environ.get("RERAZUDER_BENCH_SINGLE", "1000"))
RANGES = int(os.environ.get("RERAZUDER_BENCH_RANGES", "20"))
WIDTH = PREFILL // 100


def column(column_id, name, storage, primary_key=False):
    return {"id": column_id, "name": name, "storage_type": storage, "application_type": storage,
            "nullable": not primary_key, "primary_key": primary_key, "default": None, "generated": False}


SCHEMA = json.dumps({"tables": [{
    "id": 1, "name": "items",
    "columns": [column(1, "id", "int64", True), column(2, "name", "text"), column(3, "n", "int64")],
    "primary_key": ["id"],
}]})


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
    print(f"{name:44} {ours_rate:12,.0f} {sqlite_rate:12,.0f} {ours_rate / sqlite_rate:8.2f}")


def run_both(db, connection, texts):
    ours_s = timed(lambda: [db.sql_rows(text) for text in texts])
    sqlite_s = timed(lambda: [connection.execute(text) for text in texts])
    return ours_s, sqlite_s


def main():
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as scratch:
        db = ours(os.path.join(scratch, "ours"))
        connection = theirs(os.path.join(scratch, "theirs.sqlite"))
        print(f"{PREFILL:,} rows in the table")
        print(f"{'statement':44} {'ours /s':>12} {'sqlite /s':>12} {'ratio':>8}")

        keys = rng.sample(range(PREFILL // 2), SINGLE)
        updates = [f"UPDATE items SET name = 'u{i}', n = {i} WHERE id = {i}" for i in keys]
        report("one-row UPDATE by key, autocommit", SINGLE, *run_both(db, connection, updates))
        deletes = [f"DELETE FROM items WHERE id = {i}" for i in keys]
        report("one-row DELETE by key, autocommit", SINGLE, *run_both(db, connection, deletes))

        starts = [PREFILL // 2 + k * (PREFILL // 2 // RANGES) for k in range(RANGES)]
        chosen = [f"UPDATE items SET n = -1 WHERE id BETWEEN {s} AND {s + WIDTH - 1} AND name = 'none'" for s in starts]
        choose_s = timed(lambda: [db.sql_rows(text) for text in chosen])
        ranges = [f"UPDATE items SET n = -1 WHERE id BETWEEN {s} AND {s + WIDTH - 1}" for s in starts]
        ours_s, sqlite_s = run_both(db, connection, ranges)
        report(f"UPDATE of {WIDTH:,} rows by key range", RANGES, ours_s, sqlite_s)
        print(f"  choosing the rows (read, WHERE): {100 * choose_s / ours_s:.0f}% of ours")
        ranges = [f"DELETE FROM items WHERE id BETWEEN {s} AND {s + WIDTH - 1}" for s in starts]
        ours_s, sqlite_s = run_both(db, connection, ranges)
        report(f"DELETE of {WIDTH:,} rows by key range", RANGES, ours_s, sqlite_s)

        count = db.sql_rows("SELECT count(*) AS c FROM items")[0]["c"]
        expected = connection.execute("SELECT count(*) FROM items").fetchone()[0]
        if count != expected:
            raise SystemExit(f"ours holds {count} rows, sqlite {expected}")
        connection.close()
        db.close()


if __name__ == "__main__":
    main()
