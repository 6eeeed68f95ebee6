"""SQL run on a handle before a migration sees what the migration made on
that handle: the same statement text, run before and after, answers from
the database as it is now (no table, column or index from before the
migration lingers, none made by it is missing), as a reopened handle
would."""
import json

import pytest

import rerazuder_kit_py as rz
from conftest import column

D = rz.Database

A = {"id": 1, "name": "a", "columns": [column(1, "id", "int64", True), column(2, "v", "int64")],
     "primary_key": ["id"]}
B = {"id": 2, "name": "b", "columns": [column(1, "id", "int64", True)], "primary_key": ["id"]}


def with_columns(table, columns, **extra):
    return {**table, "columns": columns, **extra}


A_WITH_C = with_columns(A, A["columns"] + [column(3, "c", "text")])
A_WITHOUT_V = with_columns(A, A["columns"][:1])
A_INDEXED = with_columns(A, A["columns"], indexes=[{"name": "by_v", "columns": ["v"], "unique": False}])
FAILS = "fails"

# (name, tables before, tables after, the migration's ops, the statement,
#  its answer before, its answer after). A statement that fails before is
# not run before: SQL has run on the handle all the same.
CASES = [
    ("create_table", [A], [A, B], [{"create_table": {"name": "b"}}],
     "SELECT count(*) AS n FROM b", FAILS, [{"n": 0}]),
    ("drop_table", [A, B], [A], [{"drop_table": {"name": "b"}}],
     "SELECT count(*) AS n FROM b", [{"n": 0}], FAILS),
    ("add_column", [A], [A_WITH_C], [{"add_column": {"table": "a", "column": "c"}}],
     "SELECT * FROM a", [{"id": 1, "v": 10}], [{"id": 1, "v": 10, "c": None}]),
    ("drop_column", [A], [A_WITHOUT_V], [{"drop_column": {"table": "a", "column": "v"}}],
     "SELECT * FROM a", [{"id": 1, "v": 10}], [{"id": 1}]),
    ("add_index", [A], [A_INDEXED], [{"add_index": {"table": "a", "index": "by_v"}}],
     "PRAGMA index_list('a')", [], [{"seq": 0, "name": "by_v_v", "unique": 0, "origin": "c", "partial": 0}]),
    ("create_view", [A], [A], [{"create_view": {"name": "w", "view": {"name": "w", "sql": "SELECT v FROM a"}}}],
     "SELECT * FROM w", FAILS, [{"v": 10}]),
    # The migrations record is made by the first migration.
    ("migrations record", [A], [A], [{"create_view": {"name": "w", "view": {"name": "w", "sql": "SELECT 1"}}}],
     "SELECT version, name FROM __kit_schema_migrations", FAILS, [{"version": 1, "name": "m"}]),
]


def answer(db, sql):
    try:
        return db.sql_rows(sql)
    except rz.StorageError:
        return FAILS


@pytest.mark.parametrize("name, before, after, ops, sql, seen_before, seen_after", CASES,
                         ids=[c[0] for c in CASES])
def test_sql_on_the_same_handle_sees_a_migrations_change(db_path, name, before, after, ops, sql, seen_before,
                                                        seen_after):
    db = D.create(db_path, json.dumps({"tables": before}))
    assert db.sql_rows("SELECT count(*) AS n FROM a") == [{"n": 0}]
    txn = db.begin()
    txn.insert("a", json.dumps({"id": 1, "v": 10}))
    txn.commit()
    if seen_before != FAILS:
        assert answer(db, sql) == seen_before
    db.set_schema(json.dumps({"tables": after}))
    db.migrate(json.dumps([{"version": 1, "name": "m", "ops": ops}]))
    assert answer(db, sql) == seen_after
    db.close()
    if name == "create_view":
        return  # a view is the handle's own
    # A reopened handle answers the same.
    db = D.open(db_path)
    db.set_schema(json.dumps({"tables": after}))
    assert answer(db, sql) == seen_after
    db.close()
