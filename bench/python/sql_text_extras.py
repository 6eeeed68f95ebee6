"""SQL text extras beside SQLite in the same run: a point SELECT by primary
key over 100,000 rows (each its own text on our side, one prepared statement
on SQLite's), answered by the direct table read, and the same point through
the planned road (an aliased column, which the direct read leaves to it) and a 10,000-iteration recursive CTE (ours against SQLite's
native one). Prints ms per operation and the ratio SQLite time / ours
(higher is better)."""
import json
import os
import random
import sqlite3
import tempfile
import time

import rerazuder_kit_py as rz

ROWS = 100_000
POINTS = 2_000
CTE = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 10000) SELECT count(*) AS k FROM c"


def best(fn, repeats=3):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def column(column_id, name, storage, primary_key=False):
    return {"id": column_id, "name": name, "storage_type": storage, "application_type": storage,
            "nullable": not primary_key, "primary_key": primary_key, "default": None, "generated": False}


def main():
    schema = json.dumps({"tables": [{"id": 1, "name": "t", "primary_key": ["k"],
                                     "columns": [column(1, "k", "int64", True), column(2, "v", "int64")]}]})
    keys = [random.randrange(ROWS) for _ in range(POINTS)]
    with tempfile.TemporaryDirectory() as scratch:
        db = rz.Database.create(os.path.join(scratch, "db"), schema)
        txn = db.begin()
        txn.insert_many_py("t", [{"k": i, "v": i * 3} for i in range(ROWS)])
        txn.commit()
        lite = sqlite3.connect(":memory:")
        lite.execute("CREATE TABLE t (k INTEGER PRIMARY KEY, v INTEGER)")
        lite.executemany("INSERT INTO t VALUES (?, ?)", ((i, i * 3) for i in range(ROWS)))

        ours = best(lambda: [db.sql_rows(f"SELECT v FROM t WHERE k = {k}") for k in keys])
        theirs = best(lambda: [lite.execute("SELECT v FROM t WHERE k = ?", (k,)).fetchall() for k in keys])
        print(f"point SELECT by key     ours {ours / POINTS * 1e3:8.4f} ms  sqlite {theirs / POINTS * 1e3:8.4f} ms"
              f"  ratio {theirs / ours:6.3f}")
        planned = best(lambda: [db.sql_rows(f"SELECT v AS v FROM t WHERE k = {k}") for k in keys])
        print(f"  the same, planned     ours {planned / POINTS * 1e3:8.4f} ms  sqlite {theirs / POINTS * 1e3:8.4f} ms"
              f"  ratio {theirs / planned:6.3f}")

        assert db.sql_rows(CTE) == [{"k": 10000}]
        ours = best(lambda: db.sql_rows(CTE))
        theirs = best(lambda: lite.execute(CTE).fetchall())
        print(f"recursive CTE (10,000)  ours {ours * 1e3:8.2f} ms  sqlite {theirs * 1e3:8.2f} ms  ratio {theirs / ours:6.3f}")
        db.close()


if __name__ == "__main__":
    main()
