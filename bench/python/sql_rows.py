"""SQL results into Python, beside Python's sqlite3 module on the same rows in
the same run: a 100,000-row SELECT through `sql_rows` and as an Arrow file
through `sql_arrow`, each against `fetchall`, and the time to the first row
(`sql_rows` of a LIMIT 1 end to end against `execute(...).fetchone()`), also
of a statement that reads no table; a point read by key and a 10% key range
sorted by another column (with and without LIMIT 10), another literal each
call, and the same sorted read bounded by a column other than the key.
Prints ms per call and the ratio (sqlite3 over ours; above 1 means ours is
faster)."""
import itertools
import json
import os
import sqlite3
import tempfile
import time

import rerazuder_kit_py as rz

ROWS = 100_000
REPEATS = 5
FIRST_ROW_CALLS = 200


def column(column_id, name, storage, primary_key=False):
    return {"id": column_id, "name": name, "storage_type": storage, "application_type": storage,
            "nullable": not primary_key, "primary_key": primary_key, "default": None, "generated": False}


SCHEMA = json.dumps({"tables": [{
    "id": 1, "name": "items",
    "columns": [column(1, "id", "int64", True), column(2, "name", "text"), column(3, "n", "int64"),
                column(4, "f", "float64")],
    "primary_key": ["id"],
}]})

ROWS_SQL = "SELECT id, name, n, f FROM items"
FIRST_SQL = "SELECT id, name, n, f FROM items LIMIT 1"
BARE_SQL = "SELECT 1 AS x"


RANGE_CALLS = 10


def point_sql(i):
    return f"SELECT name, n FROM items WHERE id = {i * 7919 % ROWS}"


def below_sql(i, tail):
    # About 10% of the rows, by a column other than the key (n = 7 * id).
    bound = ROWS // 10 * 7 + i * 7 % 7_000
    return f"SELECT id, name, n, f FROM items WHERE n < {bound} ORDER BY f DESC{tail}"


def range_sql(i, tail):
    low = i * 7_001 % (ROWS - ROWS // 10)
    return f"SELECT id, name, n, f FROM items WHERE id >= {low} AND id < {low + ROWS // 10} ORDER BY f DESC{tail}"


def best_ms(call, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best * 1e3


def main():
    rows = [{"id": i, "name": f"name-{i}", "n": i * 7, "f": i / 4} for i in range(ROWS)]
    with tempfile.TemporaryDirectory() as scratch:
        db = rz.Database.create(os.path.join(scratch, "db"), SCHEMA)
        txn = db.begin()
        txn.insert_many_py("items", rows)
        txn.commit()

        lite = sqlite3.connect(os.path.join(scratch, "lite.db"))
        lite.execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, n INTEGER, f REAL)")
        lite.executemany("INSERT INTO items VALUES (:id, :name, :n, :f)", rows)
        lite.commit()

        assert len(db.sql_rows(ROWS_SQL)) == ROWS
        assert len(lite.execute(ROWS_SQL).fetchall()) == ROWS

        # Every call of the last cases reads another literal: no text repeats.
        calls = itertools.count()
        cases = [
            (f"{ROWS:,} rows: sql_rows / fetchall", lambda: db.sql_rows(ROWS_SQL),
             lambda: lite.execute(ROWS_SQL).fetchall(), REPEATS),
            (f"{ROWS:,} rows: sql_arrow / fetchall", lambda: db.sql_arrow(ROWS_SQL),
             lambda: lite.execute(ROWS_SQL).fetchall(), REPEATS),
            (f"first row x{FIRST_ROW_CALLS}: sql_rows LIMIT 1 / fetchone",
             lambda: [db.sql_rows(FIRST_SQL) for _ in range(FIRST_ROW_CALLS)],
             lambda: [lite.execute(FIRST_SQL).fetchone() for _ in range(FIRST_ROW_CALLS)], REPEATS),
            # The same without a table: what a statement costs before it reads.
            (f"no table x{FIRST_ROW_CALLS}: sql_rows SELECT 1 / fetchone",
             lambda: [db.sql_rows(BARE_SQL) for _ in range(FIRST_ROW_CALLS)],
             lambda: [lite.execute(BARE_SQL).fetchone() for _ in range(FIRST_ROW_CALLS)], REPEATS),
            # A point read by key, another key (so another text) each call.
            (f"point by key x{FIRST_ROW_CALLS}: sql_rows / fetchall",
             lambda: [db.sql_rows(point_sql(next(calls))) for _ in range(FIRST_ROW_CALLS)],
             lambda: [lite.execute(point_sql(next(calls))).fetchall() for _ in range(FIRST_ROW_CALLS)], REPEATS),
            # A 10% key range sorted by another column, other bounds each call.
            (f"10% range ORDER BY x{RANGE_CALLS}: sql_rows / fetchall",
             lambda: [db.sql_rows(range_sql(next(calls), "")) for _ in range(RANGE_CALLS)],
             lambda: [lite.execute(range_sql(next(calls), "")).fetchall() for _ in range(RANGE_CALLS)], REPEATS),
            (f"10% range ORDER BY LIMIT 10 x{RANGE_CALLS}: sql_rows / fetchall",
             lambda: [db.sql_rows(range_sql(next(calls), " LIMIT 10")) for _ in range(RANGE_CALLS)],
             lambda: [lite.execute(range_sql(next(calls), " LIMIT 10")).fetchall() for _ in range(RANGE_CALLS)],
             REPEATS),
            # The same by a bound on another column than the key.
            (f"n < bound ORDER BY x{RANGE_CALLS}: sql_rows / fetchall",
             lambda: [db.sql_rows(below_sql(next(calls), "")) for _ in range(RANGE_CALLS)],
             lambda: [lite.execute(below_sql(next(calls), "")).fetchall() for _ in range(RANGE_CALLS)], REPEATS),
            (f"n < bound ORDER BY LIMIT 10 x{RANGE_CALLS}: sql_rows / fetchall",
             lambda: [db.sql_rows(below_sql(next(calls), " LIMIT 10")) for _ in range(RANGE_CALLS)],
             lambda: [lite.execute(below_sql(next(calls), " LIMIT 10")).fetchall() for _ in range(RANGE_CALLS)],
             REPEATS),
        ]
        print(f"{'case':52} {'ours ms':>9} {'sqlite3 ms':>11} {'ratio':>6}")
        for name, ours, theirs, repeats in cases:
            ours_ms = best_ms(ours, repeats)
            theirs_ms = best_ms(theirs, repeats)
            print(f"{name:52} {ours_ms:9.2f} {theirs_ms:11.2f} {theirs_ms / ours_ms:6.2f}")
        lite.close()
        db.close()


if __name__ == "__main__":
    main()
