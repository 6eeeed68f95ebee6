"""ATTACH and DETACH through Database.sql_rows: another root's tables read
under alias_table and their own free names, exactly those names taken away
again, and the roots whose rows are guarded refused."""
import json
import os

import pytest

import rerazuder_kit_py as rz
from conftest import column


def schema(*names):
    return json.dumps({"tables": [{
        "id": i + 1, "name": name,
        "columns": [column(1, "id", "int64", True), column(2, "v", "text")],
        "primary_key": ["id"],
    } for i, name in enumerate(names)]})


def error_of(db, sql):
    with pytest.raises(Exception) as caught:
        db.sql_rows(sql)
    return str(caught.value)


@pytest.fixture
def other(tmp_path):
    path = str(tmp_path / "other")
    database = rz.Database.create(path, schema("orders"))
    database.sql_rows("INSERT INTO orders VALUES (1, 'o1')")
    database.close()
    return path


@pytest.fixture
def db(tmp_path):
    database = rz.Database.create(str(tmp_path / "main"), schema("sales_items"))
    database.sql_rows("INSERT INTO sales_items VALUES (7, 'own')")
    yield database
    database.close()


def test_attach_reads_the_tables_and_detach_takes_exactly_its_names_away(db, other):
    assert db.sql_rows(f"ATTACH '{other}' AS Sales") == []
    assert db.sql_rows("SELECT * FROM sales_orders") == [{"id": 1, "v": "o1"}]
    assert db.sql_rows("SELECT * FROM orders") == [{"id": 1, "v": "o1"}]
    assert "not found" in error_of(db, "INSERT INTO sales_orders VALUES (2, 'x')")
    assert db.sql_rows("DETACH DATABASE sales;") == []
    assert db.sql_rows("SELECT * FROM sales_items") == [{"id": 7, "v": "own"}]
    assert "not found" in error_of(db, "SELECT * FROM sales_orders")
    assert "not found" in error_of(db, "SELECT * FROM orders")
    # The root is released: it opens again in this process.
    reopened = rz.Database.open(other)
    try:
        assert reopened.sql_rows("SELECT * FROM orders") == [{"id": 1, "v": "o1"}]
    finally:
        reopened.close()
    assert db.sql_rows("DETACH sales") == []


def test_a_bare_name_never_shadows_a_session_table(db, tmp_path):
    path = str(tmp_path / "third")
    third = rz.Database.create(path, schema("sales_items", "notes"))
    third.sql_rows("INSERT INTO sales_items VALUES (9, 'theirs')")
    third.close()
    assert db.sql_rows(f"ATTACH '{path}' t") == []
    assert db.sql_rows("SELECT * FROM t_sales_items") == [{"id": 9, "v": "theirs"}]
    assert db.sql_rows("SELECT * FROM sales_items") == [{"id": 7, "v": "own"}]
    db.sql_rows("DETACH t")
    assert db.sql_rows("SELECT * FROM sales_items") == [{"id": 7, "v": "own"}]
    assert "not found" in error_of(db, "SELECT * FROM notes")


def test_a_taken_prefixed_name_refuses_the_attach_and_registers_nothing(db, tmp_path):
    path = str(tmp_path / "clash")
    clash = rz.Database.create(path, schema("aa", "items"))
    clash.close()
    assert "ATTACH table name sales_items is already in use" in error_of(db, f"ATTACH '{path}' AS sales")
    assert "not found" in error_of(db, "SELECT * FROM sales_aa")
    assert "not found" in error_of(db, "SELECT * FROM aa")
    assert db.sql_rows(f"ATTACH '{path}' AS c") == []
    assert db.sql_rows("SELECT count(*) AS n FROM c_items") == [{"n": 0}]


def test_guarded_roots_are_refused_and_released(db, tmp_path):
    encrypted = str(tmp_path / "enc")
    rz.Database.create_encrypted(encrypted, schema("t"), "pass-phrase-1").close()
    guarded = str(tmp_path / "auth")
    rz.Database.create_with_credentials(guarded, schema("t"), "admin", "admin-pw").close()
    assert f"ATTACH refuses database root {encrypted}: it is encrypted" in error_of(db, f"ATTACH '{encrypted}' AS e")
    assert f"ATTACH refuses database root {guarded}: it requires authentication" in error_of(
        db, f"ATTACH '{guarded}' AS a")
    assert "not found" in error_of(db, "SELECT * FROM a_t")
    rz.Database.open_with_credentials(guarded, "admin", "admin-pw").close()


@pytest.mark.parametrize("sql, message", [
    ("ATTACH other AS o", "ATTACH requires a quoted path: ATTACH 'path' AS alias"),
    ("ATTACH 'other AS o", "ATTACH path missing closing quote"),
    ("ATTACH 'other'", "ATTACH requires AS alias: ATTACH 'path' AS alias"),
    ("DETACH ;", "DETACH requires an alias"),
    ("DETACH DATABASE ;", "DETACH requires an alias"),
])
def test_attach_and_detach_texts(db, sql, message):
    assert message in error_of(db, sql)


def test_a_root_with_masks_is_refused(db, tmp_path):
    path = str(tmp_path / "masked")
    masked = rz.Database.create(path, schema("t"))
    masked.sql_rows("CREATE MASK m ON t(v) USING NULL")
    masked.close()
    assert f"ATTACH refuses database root {path}: it holds row security rules or masks" in error_of(
        db, f"ATTACH '{path}' AS m")
    rz.Database.open(path).close()


def test_detach_leaves_a_table_the_session_made_since(db, other):
    db.sql_rows(f"ATTACH '{other}' AS s")
    assert db.sql_rows("SELECT * FROM orders") == [{"id": 1, "v": "o1"}]
    db.sql_rows("CREATE TABLE orders (id BIGINT PRIMARY KEY)")
    db.sql_rows("INSERT INTO orders VALUES (5)")
    db.sql_rows("DETACH s")
    assert db.sql_rows("SELECT * FROM orders") == [{"id": 5}]
