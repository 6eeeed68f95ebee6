"""ann_search over a dense ANN index: the search width a schema set on the
open database gives (`ann_ef_search` through set_schema) is the one later
searches use, and a reopen brings back the stored one."""
import json
import math
import random

import rerazuder_kit_py as rz
from conftest import column

DIM = 8
ROWS = 400


def schema(ef_search):
    embedding = column(2, "v", "embedding")
    embedding["embedding_dim"] = DIM
    return json.dumps({"tables": [{
        "id": 1, "name": "docs",
        "columns": [column(1, "id", "int64", True), embedding],
        "primary_key": ["id"],
        "indexes": [{"name": "v_ann", "columns": ["v"], "unique": False, "kind": "ann",
                     "ann_quantization": "dense", "ann_m": 2, "ann_ef_construction": 2,
                     "ann_ef_search": ef_search}],
    }]})


def unit(rng):
    v = [rng.gauss(0.0, 1.0) for _ in range(DIM)]
    norm = math.sqrt(sum(x * x for x in v))
    return [x / norm for x in v]


def nearest(vectors, query):
    return max(range(len(vectors)), key=lambda i: sum(a * b for a, b in zip(vectors[i], query)))


def top_ids(txn, query):
    return [json.loads(row)["id"] for row in txn.ann_search("docs", "v", query, 1)]


def misses(db, vectors, queries):
    txn = db.begin()
    wrong = sum(top_ids(txn, q) != [nearest(vectors, q)] for q in queries)
    txn.rollback()
    return wrong


def test_the_search_width_set_on_the_open_database_is_the_one_used(db_path):
    rng = random.Random(3)
    vectors = [unit(rng) for _ in range(ROWS)]
    queries = [unit(rng) for _ in range(60)]
    # A graph this sparse, searched one wide, misses some nearest vectors;
    # a width covering every vector scans them all and misses none.
    db = rz.Database.create(db_path, schema(1))
    txn = db.begin()
    txn.insert_many("docs", json.dumps([{"id": i, "v": v} for i, v in enumerate(vectors)]))
    txn.commit()
    narrow = misses(db, vectors, queries)
    assert narrow > 0
    db.set_schema(schema(ROWS))
    assert misses(db, vectors, queries) == 0
    db.set_schema(schema(1))
    assert misses(db, vectors, queries) == narrow
    db.set_schema(schema(ROWS))
    db.close()
    # The stored schema still says 1.
    db = rz.Database.open(db_path)
    assert misses(db, vectors, queries) == narrow
    db.close()
