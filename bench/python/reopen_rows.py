"""The reopen of a database in a fresh process, to its first point read by
primary key, beside Python's sqlite3 doing the same on the same rows: ROWS
rows (an integer key, a text, an integer) loaded in one transaction and
closed, then ROUNDS fresh processes each side, alternated, each timing its
open and one read of the middle key (the interpreter's start and the import
not counted). The in-process reopen lines of the engine's bench reuse what
the process already checked or started; a user's next process does not.
Prints the medians and ours/SQLite (time; below 1 is faster)."""
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

# The same table as the transaction bench's, so the two read alike.
from transaction_rows import SCHEMA

SIZES = [int(n) for n in os.environ.get("RERAZUDER_BENCH_REOPEN_ROWS", "100000,1000000").split(",")]
ROUNDS = max(1, int(os.environ.get("RERAZUDER_BENCH_ROUNDS", "5")))


def probe(kind, path, key):
    """Run in the fresh process: the open and the first read, in ms."""
    import rerazuder_kit_py as rz
    start = time.perf_counter()
    if kind == "ours":
        db = rz.Database.open(path)
        found = db.begin().get_by_pk("items", str(key)) is not None
    else:
        connection = sqlite3.connect(path)
        found = connection.execute("SELECT id, name, n FROM items WHERE id = ?", (key,)).fetchone() is not None
    elapsed_ms = (time.perf_counter() - start) * 1000
    if not found:
        raise SystemExit(f"{kind}: key {key} not found")
    print(f"{elapsed_ms:.3f}")


def load(scratch, rows):
    import rerazuder_kit_py as rz
    ours = os.path.join(scratch, "ours")
    lite = os.path.join(scratch, "lite.db")
    dicts = [{"id": i, "name": f"name-{i}", "n": i * 7} for i in range(1, rows + 1)]
    db = rz.Database.create(ours, SCHEMA)
    txn = db.begin()
    txn.insert_many_py("items", dicts)
    txn.commit()
    db.close()
    connection = sqlite3.connect(lite, isolation_level=None)
    connection.execute("PRAGMA journal_mode=WAL")
    connection.execute("PRAGMA synchronous=FULL")
    connection.execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, n INTEGER)")
    connection.execute("BEGIN")
    connection.executemany("INSERT INTO items VALUES (?, ?, ?)", [(d["id"], d["name"], d["n"]) for d in dicts])
    connection.execute("COMMIT")
    connection.close()
    return ours, lite


def fresh(kind, path, key):
    out = subprocess.run([sys.executable, __file__, "probe", kind, path, str(key)],
                         capture_output=True, text=True, check=True)
    return float(out.stdout.strip())


def main():
    for rows in SIZES:
        scratch = tempfile.mkdtemp(prefix="rerazuder-reopen-")
        try:
            ours, lite = load(scratch, rows)
            key = rows // 2 + 1
            ours_ms, lite_ms = [], []
            for _ in range(ROUNDS):
                ours_ms.append(fresh("ours", ours, key))
                lite_ms.append(fresh("sqlite", lite, key))
            o, s = statistics.median(ours_ms), statistics.median(lite_ms)
            print(f"reopen in a fresh process to the 1st read  {rows:>8} rows  ours {o:8.2f} ms  "
                  f"sqlite {s:6.2f} ms  ours/sqlite {o / s:6.2f}")
        finally:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "probe":
        probe(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        main()
