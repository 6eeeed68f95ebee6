"""CREATE VIRTUAL TABLE and the statements on external tables through Database.sql_rows."""

import os

import pytest

import rerazuder_kit_py as rz
from conftest import USERS_SCHEMA


@pytest.fixture
def db(db_path):
    database = rz.Database.create(db_path, USERS_SCHEMA)
    yield database
    database.close()


def error_of(db, sql):
    with pytest.raises(Exception) as caught:
        db.sql_rows(sql)
    return str(caught.value)


def test_an_unknown_module_and_a_taken_name_create_nothing(db, db_path):
    db.sql_rows("CREATE TABLE items (id BIGINT PRIMARY KEY, n INT)")
    db.sql_rows("INSERT INTO items VALUES (1, 2)")
    assert "external table module foo is not registered" in error_of(
        db, "CREATE VIRTUAL TABLE t USING Foo")
    assert 'table "items" already exists' in error_of(db, "CREATE VIRTUAL TABLE items USING foo")
    assert db.sql_rows("CREATE VIRTUAL TABLE IF NOT EXISTS items USING foo") == []
    assert db.sql_rows("SELECT id, n FROM items") == [{"id": 1, "n": 2}]
    assert not os.path.exists(os.path.join(db_path, "_vtab", "t"))
    assert not os.path.exists(os.path.join(db_path, "_vtab", "items"))


@pytest.mark.parametrize("sql, message", [
    ("CREATE VIRTUAL TABLE t USING m(a))", "unbalanced CREATE VIRTUAL TABLE module argument delimiters"),
    ("CREATE VIRTUAL TABLE t USING m(a", "CREATE VIRTUAL TABLE missing ')'"),
    ("CREATE VIRTUAL TABLE t USING m('a)", "unterminated CREATE VIRTUAL TABLE module argument string"),
    ("CREATE VIRTUAL TABLE t", "CREATE VIRTUAL TABLE requires USING module"),
    ("CREATE VIRTUAL TABLE t USING json-each", "invalid external table module name json-each"),
])
def test_malformed_statements_get_their_own_messages(db, sql, message):
    assert message in error_of(db, sql)


def test_dropping_a_missing_table_still_refuses(db):
    assert "table nosuch not found" in error_of(db, "DROP TABLE nosuch")
    assert db.sql_rows("DROP TABLE IF EXISTS nosuch") == []
