"""A select with an equality on a column the schema has just indexed finds
the stored rows both before the migrate that builds the index and after."""
import json

import rerazuder_kit_py as rz
from conftest import column

ITEMS = {"id": 1, "name": "items", "columns": [column(1, "id", "int64", True), column(2, "c", "int64"),
                                               column(3, "t", "text")],
         "primary_key": ["id"]}
INDEXED = {**ITEMS, "indexes": [{"name": "by_c", "columns": ["c"], "unique": False},
                                {"name": "by_t", "columns": ["t"], "unique": False}]}
KINDS = {"id": 2, "name": "kinds", "columns": [column(1, "id", "int64", True)], "primary_key": ["id"]}
# Kind 1's items, joined on the indexed column.
JOIN = {"table": "kinds", "alias": "k", "filter": {"eq": [{"column": "k.id"}, {"literal": {"int": 1}}]},
        "joins": [{"table": "items", "alias": "i", "on": {"eq": [{"column": "k.id"}, {"column": "i.c"}]}}]}
ROWS = [{"id": i, "c": i % 3, "t": "t%d" % (i % 3)} for i in range(12)]


def picked(db):
    txn = db.begin()
    try:
        return {
            "select c": sorted(json.loads(r)["id"] for r in txn.select("items", '{"c": 1}')),
            "select t": sorted(json.loads(r)["id"] for r in txn.select("items", '{"t": "t1"}')),
            "select_py c": sorted(r["id"] for r in txn.select_py("items", {"c": 1})),
            "join c": sorted(json.loads(r)["i"]["id"] for r in txn.join(json.dumps(JOIN))),
        }
    finally:
        txn.rollback()


def test_an_equality_on_a_newly_indexed_column_finds_the_rows_before_and_after_the_build(db_path):
    db = rz.Database.create(db_path, json.dumps({"tables": [ITEMS, KINDS]}))
    txn = db.begin()
    txn.insert_many_py("items", ROWS)
    txn.insert_many_py("kinds", [{"id": 0}, {"id": 1}])
    txn.commit()
    want = sorted(r["id"] for r in ROWS if r["c"] == 1)
    expected = {"select c": want, "select t": want, "select_py c": want, "join c": want}
    assert picked(db) == expected
    db.set_schema(json.dumps({"tables": [INDEXED, KINDS]}))
    assert picked(db) == expected
    db.migrate(json.dumps([{"version": 1, "name": "index", "ops": [{"add_index": {"table": "items", "index": "by_c"}},
                                                                  {"add_index": {"table": "items", "index": "by_t"}}]}]))
    assert picked(db) == expected
    db.close()
