"""The built-in virtual-table modules through CREATE VIRTUAL TABLE ... USING <module>."""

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


def state_of(db_path, table):
    with open(os.path.join(db_path, "_vtab", table, "state.json"), "rb") as f:
        return f.read()


def test_kv_store_keeps_rows_in_its_state_and_refuses_a_taken_key(db, db_path):
    db.sql_rows("CREATE VIRTUAL TABLE kv USING kv_store")
    assert db.sql_rows("SELECT * FROM kv") == []
    db.sql_rows("INSERT INTO kv VALUES ('a', '1')")
    expected = b'[{"cells":[[1,{"Bytes":[97]}],[2,{"Bytes":[49]}]]}]'
    assert state_of(db_path, "kv") == expected
    assert "external table primary key conflict" in error_of(db, "INSERT INTO kv VALUES ('a', '2')")
    assert state_of(db_path, "kv") == expected
    assert "external table primary key conflict" in error_of(db, "INSERT INTO kv VALUES ('c', '1'), ('c', '2')")
    db.sql_rows("INSERT INTO kv (key) VALUES ('b')")
    assert db.sql_rows("SELECT key, value FROM kv ORDER BY key") == [
        {"key": "a", "value": "1"}, {"key": "b", "value": None}]
    # Filters are left to the engine, which must still apply them.
    assert db.sql_rows("SELECT value FROM kv WHERE key = 'a'") == [{"value": "1"}]


def test_kv_store_updates_and_deletes_rewrite_the_whole_state(db, db_path):
    db.sql_rows("CREATE VIRTUAL TABLE kv USING kv_store")
    db.sql_rows("INSERT INTO kv VALUES ('a', '1'), ('b', '2')")
    db.sql_rows("UPDATE kv SET value = 'z' WHERE key = 'b'")
    db.sql_rows("DELETE FROM kv WHERE key = 'a'")
    assert db.sql_rows("SELECT * FROM kv") == [{"key": "b", "value": "z"}]
    assert state_of(db_path, "kv") == b'[{"cells":[[1,{"Bytes":[98]}],[2,{"Bytes":[122]}]]}]'


def test_kv_store_refuses_arguments(db, db_path):
    assert "kv_store external table does not accept arguments" in error_of(
        db, "CREATE VIRTUAL TABLE kv USING kv_store(1)")
    assert not os.path.exists(os.path.join(db_path, "_vtab", "kv"))
