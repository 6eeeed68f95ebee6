import os
import sys

# Tests run against the freshly built module; the Makefile points PYTHONPATH
# at it, and a bare `pytest` from the root finds it here too.
_BUILT = os.path.join(os.path.dirname(__file__), "..", "..", "build", "python")
if os.path.isdir(_BUILT) and _BUILT not in sys.path:
    sys.path.insert(0, os.path.abspath(_BUILT))

import json

import pytest


def column(column_id, name, storage, primary_key=False):
    return {
        "id": column_id, "name": name, "storage_type": storage, "application_type": storage,
        "nullable": not primary_key, "primary_key": primary_key, "default": None, "generated": False,
    }


# One table: users(id int64 primary key, name text).
USERS_SCHEMA = json.dumps({"tables": [{
    "id": 1, "name": "users",
    "columns": [column(1, "id", "int64", True), column(2, "name", "text")],
    "primary_key": ["id"],
}]})


def sql_error(db, sql):
    """The text of the error db.sql_rows(sql) raises."""
    with pytest.raises(Exception) as caught:
        db.sql_rows(sql)
    return str(caught.value)


@pytest.fixture
def schema_json():
    return USERS_SCHEMA


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "db")


# The transaction suites' tables: items(id int64 primary key, name text,
# n int64, f float64) and pairs(a int64, b text, v int64) keyed by (a, b).
ITEMS_SCHEMA = json.dumps({"tables": [
    {"id": 1, "name": "items",
     "columns": [column(1, "id", "int64", True), column(2, "name", "text"), column(3, "n", "int64"),
                 column(4, "f", "float64")],
     "primary_key": ["id"]},
    {"id": 2, "name": "pairs",
     "columns": [column(1, "a", "int64", True), column(2, "b", "text", True), column(3, "v", "int64")],
     "primary_key": ["a", "b"]},
]})


@pytest.fixture
def items_db(db_path):
    import rerazuder_kit_py as rz
    db = rz.Database.create(db_path, ITEMS_SCHEMA)
    yield db
    db.close()


@pytest.fixture
def seeded(items_db):
    """items 1..5 committed: names a..e, n = 10 * id, f = id / 2."""
    txn = items_db.begin()
    txn.insert_many_py("items", [{"id": i, "name": "abcde"[i - 1], "n": 10 * i, "f": i / 2} for i in range(1, 6)])
    txn.commit()
    return items_db
