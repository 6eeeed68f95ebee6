"""Analytics that read a table's secondary indexes: set similarity through a
MinHash index, and a count of distinct values through a bitmap index, each
answering as the same call over a table without the index."""
import json

import pytest

import rerazuder_kit_py as rz
from conftest import column


def twin_tables(name, value_column, kind):
    """The table `name` with an index of `kind` on its value column, and
    `name`_plain, the same without it."""
    def table(table_id, table_name, indexes):
        return {"id": table_id, "name": table_name,
                "columns": [column(1, "id", "int64", True), column(2, value_column[0], value_column[1])],
                "primary_key": ["id"], "indexes": indexes}
    index = {"name": name + "_idx", "columns": [value_column[0]], "unique": False, "kind": kind}
    return json.dumps({"tables": [table(1, name, [index]), table(2, name + "_plain", [])]})


def insert_both(db, name, rows):
    txn = db.begin()
    for table in (name, name + "_plain"):
        txn.insert_many_py(table, rows)
    txn.commit()


@pytest.mark.parametrize("flushed", [False, True], ids=["in-memory", "flushed"])
def test_set_similarity_ranks_by_jaccard_through_the_min_hash_index(db_path, flushed):
    db = rz.Database.create(db_path, twin_tables("tagged", ("tags", "json"), "min_hash"))
    insert_both(db, "tagged", [{"id": 1, "tags": ["a"]}, {"id": 2, "tags": ["a", "b", "c"]},
                               {"id": 3, "tags": ["x"]}])
    if flushed:
        db.flush()
    for table in ("tagged", "tagged_plain"):
        hits = db.set_similarity(table, "tags", ["a", "b"], 5)
        assert [(hit["row"]["id"], hit["similarity"]) for hit in hits] == [
            (2, pytest.approx(2 / 3)), (1, pytest.approx(1 / 2))], table
        assert [hit["row"]["id"] for hit in db.set_similarity(table, "tags", ["a", "b"], 1)] == [2]
        assert db.set_similarity(table, "tags", [], 5) == []
        assert db.set_similarity(table, "tags", ["zzz"], 5) == []
    db.close()


COUNT_DISTINCT = '[{"func": "count", "column": "n", "alias": "c", "distinct": true}]'


def count_distinct(db, table):
    txn = db.begin()
    try:
        return [json.loads(row) for row in txn.aggregate(table, COUNT_DISTINCT)]
    finally:
        txn.rollback()


def test_count_distinct_over_a_bitmap_index_after_flush_and_compaction(db_path):
    db = rz.Database.create(db_path, twin_tables("marks", ("n", "int64"), "bitmap"))
    insert_both(db, "marks", [{"id": i, "n": i % 4} for i in range(1, 13)] + [{"id": 13, "n": None},
                                                                              {"id": 14, "n": 42}])
    db.flush()
    # A second run: a changed value, a deleted row taking the only 42 with
    # it, a new value.
    txn = db.begin()
    for table in ("marks", "marks_plain"):
        txn.update(table, "1", '{"n": 7}')
        txn.delete(table, "14")
        txn.insert(table, '{"id": 15, "n": 9}')
    txn.commit()
    db.flush()
    db.compact_all()
    assert db.table_run_count("marks") == 1
    # 0..3 from the first twelve, 7 and 9; null and the deleted 42 are no value.
    assert count_distinct(db, "marks_plain") == [{"c": 6}]
    assert count_distinct(db, "marks") == [{"c": 6}]
    db.close()
