"""A stored row that has no cell for a column reads that column as NULL on
every SQL road: scans, key reads, filters and aggregates."""

import contextlib
import json

import pytest

import rerazuder_kit_py as rz
from conftest import column

SCHEMA = json.dumps({"tables": [
    {"id": 1, "name": "t",
     "columns": [column(1, "id", "int64", True), column(2, "a", "int64"), column(3, "s", "text")],
     "primary_key": ["id"]},
]})


@pytest.fixture
def db(db_path):
    with contextlib.closing(rz.Database.create(db_path, SCHEMA)) as database:
        txn = database.begin()
        txn.insert("t", json.dumps({"id": 1}))
        txn.insert("t", json.dumps({"id": 2, "a": 5, "s": "x"}))
        txn.commit()
        yield database


@pytest.mark.parametrize("sql, rows", [
    ("SELECT id, a, s FROM t ORDER BY id", [{"id": 1, "a": None, "s": None}, {"id": 2, "a": 5, "s": "x"}]),
    ("SELECT a, s FROM t WHERE id = 1", [{"a": None, "s": None}]),
    ("SELECT id FROM t WHERE a IS NULL AND s IS NULL", [{"id": 1}]),
    ("SELECT count(a) AS n, count(*) AS m, typeof(min(s)) AS k FROM t", [{"n": 1, "m": 2, "k": "text"}]),
    ("SELECT typeof(a) AS ta, length(s) AS ls FROM t WHERE id = 1", [{"ta": "null", "ls": None}]),
])
def test_an_absent_cell_reads_null(db, sql, rows):
    assert db.sql_rows(sql) == rows
