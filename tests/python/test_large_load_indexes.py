"""A load too large for the memtable, committed in one transaction, is
written as a run by its commit: the table's row-maintained indexes must
answer for its rows as they do for rows committed in small transactions."""
import json
import random

import rerazuder_kit_py as rz

from conftest import column

DIM = 16
# Each row carries a wide text, so that the load is estimated past the
# table's 8 MiB flush threshold.
ROWS = 6000
PAD = "x" * 1500


def schema():
    embedding = column(2, "v", "embedding")
    embedding["embedding_dim"] = DIM
    return json.dumps({"tables": [{
        "id": 1, "name": "docs",
        "columns": [column(1, "id", "int64", True), embedding, column(3, "s", "sparse"),
                    column(4, "tag", "text"), column(5, "pad", "text")],
        "primary_key": ["id"],
        "indexes": [{"name": "v_ann", "columns": ["v"], "unique": False, "kind": "ann",
                     "ann_quantization": "dense"},
                    {"name": "s_sparse", "columns": ["s"], "unique": False, "kind": "sparse"},
                    {"name": "tag_bitmap", "columns": ["tag"], "unique": False, "kind": "bitmap"}],
    }]})


def rows():
    rng = random.Random(7)
    out = []
    for i in range(ROWS):
        v = [rng.uniform(-1.0, 1.0) for _ in range(DIM)]
        out.append({"id": i, "v": v, "s": [[i % 50, 1.0]], "tag": f"t{i % 7}", "pad": PAD})
    return out


def test_rows_of_a_load_written_as_a_run_are_found_through_each_index(db_path):
    loaded = rows()
    db = rz.Database.create(db_path, schema())
    txn = db.begin()
    txn.insert_many_py("docs", loaded)
    txn.commit()
    txn = db.begin()
    for probe in (0, 1234, ROWS - 1):
        hits = [json.loads(r)["id"] for r in txn.ann_search("docs", "v", loaded[probe]["v"], 1)]
        assert hits == [probe]
    found = sorted(json.loads(r)["id"] for r in txn.sparse_match("docs", "s", [(13, 1.0)], ROWS))
    assert found == [i for i in range(ROWS) if i % 50 == 13]
    tagged = sorted(r["id"] for r in txn.select_py("docs", {"tag": "t3"}))
    assert tagged == [i for i in range(ROWS) if i % 7 == 3]
    txn.rollback()
    db.close()
