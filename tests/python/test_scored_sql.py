"""The scored table functions from Python's sql_rows: an ANN search ranks
rows with their distances, joins an ordinary table, and bad calls fail with
their planning messages."""
import json

import pytest

import rerazuder_kit_py as rz
from conftest import column

DIM = 3


@pytest.fixture
def docs(db_path):
    embedding = column(3, "v", "embedding")
    embedding["embedding_dim"] = DIM
    schema = json.dumps({"tables": [
        {"id": 1, "name": "docs",
         "columns": [column(1, "id", "int64", True), column(2, "title", "text"), embedding],
         "primary_key": ["id"],
         "indexes": [{"name": "v_ann", "columns": ["v"], "unique": False, "kind": "ann",
                      "ann_quantization": "dense"}]},
        {"id": 2, "name": "picks", "columns": [column(1, "pid", "int64", True)], "primary_key": ["pid"]},
    ]})
    db = rz.Database.create(db_path, schema)
    txn = db.begin()
    txn.insert_many("docs", json.dumps([{"id": i, "title": f"t{i}", "v": [1.0, i / 10, 0.0]} for i in range(1, 7)]))
    txn.insert_many("picks", json.dumps([{"pid": 2}, {"pid": 4}, {"pid": 40}]))
    txn.commit()
    yield db


def rows(db, sql):
    return db.sql_rows(sql)


def test_ann_search_scored_ranks_rows(docs):
    got = rows(docs, "SELECT id, title, search_rank, ann_cosine_distance FROM "
                     "ann_search_scored('docs', 'v', '[1.0, 0.0, 0.0]', 3, 'id, title') ORDER BY search_rank")
    assert [(r["id"], r["title"], r["search_rank"]) for r in got] == [(1, "t1", 1), (2, "t2", 2), (3, "t3", 3)]
    distances = [r["ann_cosine_distance"] for r in got]
    assert distances == sorted(distances) and distances[0] >= 0


def test_a_scored_call_joins_an_ordinary_table(docs):
    got = rows(docs, "SELECT p.pid, a.search_rank FROM picks AS p JOIN "
                     "ann_search_scored('docs', 'v', '[1.0, 0.0, 0.0]', 6, 'id') AS a ON a.id = p.pid ORDER BY p.pid")
    assert [(r["pid"], r["search_rank"]) for r in got] == [(2, 2), (4, 4)]


@pytest.mark.parametrize("sql, message", [
    ("SELECT * FROM ann_search_scored('docs', 'v', '[1,0,0]', 3)",
     "scored search requires table, column, JSON query, k, projection"),
    ("SELECT * FROM ann_search_scored('T', 'v', '[1,0,0]', 3, 'id')", "unknown table: T"),
    ("SELECT * FROM ann_search_scored('docs', 'v', '[1,0,0]', 0, 'id')", "k must be > 0"),
])
def test_bad_calls_fail_when_planned(docs, sql, message):
    with pytest.raises(Exception) as caught:
        docs.sql_rows(sql)
    assert message in str(caught.value)
