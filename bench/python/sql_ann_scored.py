"""Top-10 nearest neighbours through SQL against the direct call, in the
same run, on the same index and queries: ROWS unit vectors of DIM
components in a table with a dense `ann` index; QUERIES queries, each as
`sql_rows` of `ann_search_scored(...)` (id and score columns) and as one
`txn.ann_search` call with k 10. Both sides pay one Python call per query.

Printed: queries/s of each, the ratio SQL time / direct time (the goal is
at most 1.2), and how often the two returned the same ids."""
import json
import os
import tempfile
import time

import numpy as np

import rerazuder_kit_py as rz

ROWS = int(os.environ.get("RERAZUDER_BENCH_SCORED_ROWS", "100000"))
DIM = int(os.environ.get("RERAZUDER_BENCH_SCORED_DIM", "64"))
QUERIES = int(os.environ.get("RERAZUDER_BENCH_SCORED_QUERIES", "200"))
BATCH = 20000
K = 10


def column(column_id, name, storage, primary_key=False, **extra):
    c = {"id": column_id, "name": name, "storage_type": storage, "application_type": storage,
         "nullable": not primary_key, "primary_key": primary_key, "default": None, "generated": False}
    c.update(extra)
    return c


def schema():
    return json.dumps({"tables": [{
        "id": 1, "name": "vectors",
        "columns": [column(1, "id", "int64", True), column(2, "embedding", "embedding", embedding_dim=DIM)],
        "primary_key": ["id"],
        "indexes": [{"name": "embedding_ann", "columns": ["embedding"], "unique": False, "kind": "ann",
                     "ann_quantization": "dense", "ann_m": 16, "ann_ef_construction": 64, "ann_ef_search": 64}],
    }]})


def unit(rows):
    return (rows / np.linalg.norm(rows, axis=1, keepdims=True)).astype(np.float32)


def timed(work):
    start = time.perf_counter()
    out = work()
    return time.perf_counter() - start, out


def main():
    rng = np.random.default_rng(7)
    base = unit(rng.standard_normal((ROWS, DIM)))
    queries = [q.tolist() for q in unit(rng.standard_normal((QUERIES, DIM)))]
    with tempfile.TemporaryDirectory() as scratch:
        db = rz.Database.create(os.path.join(scratch, "scored"), schema())
        for start in range(0, ROWS, BATCH):
            txn = db.begin()
            txn.insert_many_py("vectors", [{"id": i, "embedding": base[i].tolist()}
                                           for i in range(start, min(ROWS, start + BATCH))])
            txn.commit()
        texts = [("SELECT id, search_rank, ann_cosine_distance FROM ann_search_scored('vectors', 'embedding', '"
                  + json.dumps(q) + f"', {K}, 'id')") for q in queries]
        # One warm-up each, so neither side pays a first load.
        db.sql_rows(texts[0])
        txn = db.begin()
        search = txn.ann_search
        search("vectors", "embedding", queries[0], K)
        direct_s, direct = timed(lambda: [search("vectors", "embedding", q, K) for q in queries])
        txn.rollback()
        sql_s, through_sql = timed(lambda: [db.sql_rows(text) for text in texts])
        same = sum(sorted(json.loads(r)["id"] for r in d) == sorted(r["id"] for r in s)
                   for d, s in zip(direct, through_sql))
        db.close()
    print(f"rows {ROWS}, dim {DIM}, queries {QUERIES}, k {K}")
    print(f"direct txn.ann_search: {QUERIES / direct_s:10.1f} queries/s")
    print(f"sql ann_search_scored: {QUERIES / sql_s:10.1f} queries/s")
    print(f"ratio sql / direct time: {sql_s / direct_s:.2f} (goal <= 1.2)")
    print(f"same ids: {same} of {QUERIES}")


if __name__ == "__main__":
    main()
