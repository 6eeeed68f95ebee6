"""Joins of many tables through Database.sql_rows beside Python's sqlite3 on
the same tables in the same run. Tables t1 ... tN of (k int64 primary key,
v int64) with v = (k * 7 + i) % rows, a permutation of the keys, so every
join gives `rows` rows. Chain: t1.v = t2.k AND t2.v = t3.k ...; star:
t1.k = ti.v for every other table; the FROM list and the conditions come
shuffled, as hand-written joins do. Each call reads another text (a bound
on t1.k every row meets), so no statement or result cache answers.

Planning is the time of EXPLAIN of the text (ours: parse, bind, translate,
prepare and the plan's lines; sqlite3: EXPLAIN QUERY PLAN); total is the
text to its last row. Prints the best of REPEATS in ms and the ratio
(sqlite3 over ours; above 1 means ours is faster). Sizes from
RERAZUDER_BENCH_JOIN_TABLES and RERAZUDER_BENCH_JOIN_ROWS."""
import itertools
import json
import os
import random
import sqlite3
import tempfile
import time

import rerazuder_kit_py as rz

TABLES = [int(n) for n in os.environ.get("RERAZUDER_BENCH_JOIN_TABLES", "8,16,32,64").split(",")]
ROWS = [int(n) for n in os.environ.get("RERAZUDER_BENCH_JOIN_ROWS", "10,1000").split(",")]
REPEATS = 5


def column(column_id, name, storage, primary_key=False):
    return {"id": column_id, "name": name, "storage_type": storage, "application_type": storage,
            "nullable": not primary_key, "primary_key": primary_key, "default": None, "generated": False}


def schema(tables):
    return json.dumps({"tables": [
        {"id": i, "name": f"t{i}", "columns": [column(1, "k", "int64", True), column(2, "v", "int64")],
         "primary_key": ["k"]}
        for i in range(1, tables + 1)]})


def table_rows(i, rows):
    return [{"k": k, "v": (k * 7 + i) % rows} for k in range(rows)]


def join_sql(shape, tables, bound):
    rng = random.Random(tables * 31 + (shape == "star"))
    order = list(range(1, tables + 1))
    rng.shuffle(order)
    if shape == "chain":
        conditions = [f"t{i - 1}.v = t{i}.k" for i in range(2, tables + 1)]
    else:
        conditions = [f"t1.k = t{i}.v" for i in range(2, tables + 1)]
    rng.shuffle(conditions)
    return (f"SELECT t1.k, t{tables}.v FROM " + ", ".join(f"t{i}" for i in order) +
            f" WHERE t1.k > {-1 - bound}" + "".join(f" AND {c}" for c in conditions))


def best_ms(call, bounds):
    best = float("inf")
    for _ in range(REPEATS):
        bound = next(bounds)
        start = time.perf_counter()
        call(bound)
        best = min(best, time.perf_counter() - start)
    return best * 1e3


def main():
    bounds = itertools.count()
    print(f"{'shape':6} {'tables':>6} {'rows':>6} {'ours plan':>10} {'sqlite3':>9} {'ratio':>6} "
          f"{'ours total':>11} {'sqlite3':>9} {'ratio':>6}")
    with tempfile.TemporaryDirectory() as scratch:
        for rows in ROWS:
            for tables in TABLES:
                db = rz.Database.create(os.path.join(scratch, f"db-{tables}-{rows}"), schema(tables))
                txn = db.begin()
                for i in range(1, tables + 1):
                    txn.insert_many_py(f"t{i}", table_rows(i, rows))
                txn.commit()
                lite = sqlite3.connect(":memory:")
                for i in range(1, tables + 1):
                    lite.execute(f"CREATE TABLE t{i} (k INTEGER PRIMARY KEY, v INTEGER)")
                    lite.executemany(f"INSERT INTO t{i} VALUES (:k, :v)", table_rows(i, rows))
                lite.commit()
                for shape in ("chain", "star"):
                    check = join_sql(shape, tables, 0)
                    assert sorted(tuple(r.values()) for r in db.sql_rows(check)) == sorted(
                        lite.execute(check).fetchall())
                    ours_plan = best_ms(lambda b: db.sql_rows("EXPLAIN " + join_sql(shape, tables, b)), bounds)
                    their_plan = best_ms(
                        lambda b: lite.execute("EXPLAIN QUERY PLAN " + join_sql(shape, tables, b)).fetchall(), bounds)
                    ours_total = best_ms(lambda b: db.sql_rows(join_sql(shape, tables, b)), bounds)
                    their_total = best_ms(lambda b: lite.execute(join_sql(shape, tables, b)).fetchall(), bounds)
                    print(f"{shape:6} {tables:6} {rows:6} {ours_plan:10.3f} {their_plan:9.3f} "
                          f"{their_plan / ours_plan:6.2f} {ours_total:11.3f} {their_total:9.3f} "
                          f"{their_total / ours_total:6.2f}", flush=True)
                lite.close()
                db.close()


if __name__ == "__main__":
    main()
