"""Row writes and reads through a Transaction beside Python's sqlite3 doing
the same in the same run: insert_many (JSON text) and insert_many_py (dicts)
of ROWS rows in one transaction, commit included, and get_by_pk of KEYS keys.
Inputs are built before timing. Each insert runs ROUNDS times, ours and
SQLite's alternated, each into a fresh database, so that a slow moment of the
machine falls on both sides; the medians are reported. Prints rows per second
and the ratio ours/SQLite (throughput; above 1 is faster), and get_by_pk's cost
above the binding's per-call overhead."""
import json
import os
import shutil
import statistics
import sqlite3
import tempfile
import time
import timeit

import rerazuder_kit_py as rz

ROWS = int(os.environ.get("RERAZUDER_BENCH_ROWS", "1000000"))
KEYS = int(os.environ.get("RERAZUDER_BENCH_KEYS", "100000"))
ROUNDS = max(1, int(os.environ.get("RERAZUDER_BENCH_ROUNDS", "3")))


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


def ours_insert(scratch, name, stage):
    db = rz.Database.create(os.path.join(scratch, name), SCHEMA)

    def work():
        txn = db.begin()
        stage(txn)
        txn.commit()

    seconds = timed(work)
    return db, seconds


def sqlite_database(scratch, name):
    connection = sqlite3.connect(os.path.join(scratch, name), isolation_level=None)
    connection.execute("PRAGMA journal_mode=WAL")
    connection.execute("PRAGMA synchronous=FULL")
    connection.execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, n INTEGER)")
    return connection


def sqlite_insert(connection, tuples):
    def work():
        connection.execute("BEGIN")
        connection.executemany("INSERT INTO items (id, name, n) VALUES (?, ?, ?)", tuples)
        connection.execute("COMMIT")

    return timed(work)


def report(name, count, ours_s, sqlite_s):
    ours_rate, sqlite_rate = count / ours_s, count / sqlite_s
    print(f"{name:28} {ours_rate:14,.0f} {sqlite_rate:14,.0f} {ours_rate / sqlite_rate:8.2f}")


def main():
    dicts = [{"id": i, "name": f"name-{i}", "n": i * 7} for i in range(ROWS)]
    rows_json = json.dumps(dicts)
    tuples = [(d["id"], d["name"], d["n"]) for d in dicts]
    step = max(1, ROWS // KEYS)
    keys = [i * step % ROWS for i in range(KEYS)]
    key_texts = [str(k) for k in keys]

    with tempfile.TemporaryDirectory() as scratch:
        print(f"{ROWS:,} rows, {KEYS:,} keys; inserts: medians of {ROUNDS} alternated rounds")
        print(f"{'operation':28} {'ours rows/s':>14} {'sqlite rows/s':>14} {'ratio':>8}")

        def alternated(label, stage):
            """Median seconds of ours and of SQLite's over ROUNDS alternated
            rounds; keeps the last round's two databases for the reads."""
            ours_s, sqlite_s = [], []
            for round_index in range(ROUNDS):
                if round_index:
                    db.close()
                    connection.close()
                    for kept in (label, label + ".sqlite", label + ".sqlite-wal", label + ".sqlite-shm"):
                        path = os.path.join(scratch, kept)
                        if os.path.isdir(path):
                            shutil.rmtree(path)
                        elif os.path.exists(path):
                            os.remove(path)
                db, seconds = ours_insert(scratch, label, stage)
                ours_s.append(seconds)
                connection = sqlite_database(scratch, label + ".sqlite")
                sqlite_s.append(sqlite_insert(connection, tuples))
            return db, connection, statistics.median(ours_s), statistics.median(sqlite_s)

        db, connection, json_s, sqlite_json_s = alternated("json", lambda txn: txn.insert_many("items", rows_json))
        db.close()
        connection.close()
        report("insert_many (JSON text)", ROWS, json_s, sqlite_json_s)

        db, connection, py_s, sqlite_py_s = alternated("py", lambda txn: txn.insert_many_py("items", dicts))
        report("insert_many_py (dicts)", ROWS, py_s, sqlite_py_s)

        txn = db.begin()
        get = txn.get_by_pk

        def ours_reads():
            for text in key_texts:
                get("items", text)

        cursor = connection.cursor()

        def sqlite_reads():
            for key in keys:
                cursor.execute("SELECT id, name, n FROM items WHERE id = ?", (key,)).fetchone()

        ours_read_s = min(timed(ours_reads) for _ in range(3))
        sqlite_read_s = min(timed(sqlite_reads) for _ in range(3))
        report("get_by_pk", KEYS, ours_read_s, sqlite_read_s)

        # The binding's own cost of one fast call with one argument.
        overhead_ns = min(timeit.Timer("rz.encode_pk('[]')", globals={"rz": rz}).repeat(5, 100_000)) / 100_000 * 1e9
        per_get_ns = ours_read_s / KEYS * 1e9
        print(f"get_by_pk {per_get_ns:,.0f} ns/call; per-call overhead {overhead_ns:,.0f} ns; "
              f"above it {per_get_ns - overhead_ns:,.0f} ns")
        txn.rollback()
        db.close()
        connection.close()


if __name__ == "__main__":
    main()
