"""The creation of a database holding one table (five columns, an int64
primary key) beside Python's sqlite3 doing the same in the same run:
Database.create of a fresh path, against sqlite3 connect, PRAGMA
journal_mode=WAL, PRAGMA synchronous=FULL, CREATE TABLE and close of a fresh
file. Both are durable when the creation returns; a second line times each
side's creation with its close (ours checkpoints its tables and trims its
log there). ROUNDS creations each side, alternated so that a slow moment of
the machine falls on both; the medians are reported, then the ratio
ours/SQLite (speed; above 1 is faster)."""
import json
import os
import shutil
import sqlite3
import statistics
import tempfile
import time

import rerazuder_kit_py as rz

ROUNDS = max(1, int(os.environ.get("RERAZUDER_BENCH_ROUNDS", "31")))


def column(column_id, name, storage, primary_key=False):
    return {"id": column_id, "name": name, "storage_type": storage, "application_type": storage,
            "nullable": not primary_key, "primary_key": primary_key, "default": None, "generated": False}


SCHEMA = json.dumps({"tables": [{
    "id": 1, "name": "items",
    "columns": [column(1, "id", "int64", True), column(2, "name", "text"), column(3, "n", "int64"),
                column(4, "score", "float64"), column(5, "note", "text")],
    "primary_key": ["id"],
}]})

SQLITE_TABLE = "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, n INTEGER, score REAL, note TEXT)"


def ours_create(path):
    """(creation, creation and close) in seconds."""
    start = time.perf_counter()
    db = rz.Database.create(path, SCHEMA)
    created = time.perf_counter() - start
    db.close()
    return created, time.perf_counter() - start


def sqlite_create(path):
    start = time.perf_counter()
    connection = sqlite3.connect(path, isolation_level=None)
    connection.execute("PRAGMA journal_mode=WAL")
    connection.execute("PRAGMA synchronous=FULL")
    connection.execute(SQLITE_TABLE)
    created = time.perf_counter() - start
    connection.close()
    return created, time.perf_counter() - start


def main():
    scratch = tempfile.mkdtemp(prefix="rerazuder-create-")
    try:
        ours_s, lite_s = [], []
        for i in range(ROUNDS):
            ours_s.append(ours_create(os.path.join(scratch, f"ours-{i}")))
            lite_s.append(sqlite_create(os.path.join(scratch, f"lite-{i}.db")))
        for label, part in (("create a database with one table", 0), ("the same with its close", 1)):
            o = statistics.median(t[part] for t in ours_s) * 1000
            s = statistics.median(t[part] for t in lite_s) * 1000
            print(f"{label:<33} ours {o:8.2f} ms  sqlite {s:6.2f} ms  ours/sqlite (speed) {s / o:6.3f}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
