"""CREATE TABLE, CREATE INDEX, DROP INDEX and DROP TABLE through Database.sql_rows."""

import json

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


def test_a_created_table_takes_rows_and_survives_a_reopen(db_path):
    db = rz.Database.create(db_path, USERS_SCHEMA)
    assert db.sql_rows("CREATE TABLE t (id BIGINT PRIMARY KEY, a INT NOT NULL, s TEXT, CHECK (a > 0))") == []
    db.sql_rows("INSERT INTO t VALUES (1, 5, 'x'), (2, 7, NULL)")
    assert db.sql_rows("SELECT id, a, s FROM t ORDER BY id") == [
        {"id": 1, "a": 5, "s": "x"}, {"id": 2, "a": 7, "s": None}]
    assert "CHECK constraint 'check_1' failed" in error_of(db, "INSERT INTO t VALUES (3, 0, 'y')")
    assert "table t already exists or is being built" in error_of(db, "CREATE TABLE t (id INT)")
    assert db.sql_rows("CREATE TABLE IF NOT EXISTS t (x FLOAT4)") == []
    db.close()
    db = rz.Database.open(db_path)
    try:
        assert db.sql_rows("SELECT count(*) AS n FROM t") == [{"n": 2}]
    finally:
        db.close()


@pytest.mark.parametrize("sql, message", [
    ("CREATE TABLE r (a INT, b INT, PRIMARY KEY (a, b))", "RerazudER core supports a single-column primary key"),
    ("CREATE TABLE r (a INT, UNIQUE (a))",
     "UNIQUE, FOREIGN KEY, and SPATIAL constraints are not enforced by core SQL DDL; use RerazudER Kit for those "
     "constraints"),
    ("CREATE TABLE r (a INT REFERENCES users (id))",
     "column UNIQUE and REFERENCES constraints are provided by RerazudER Kit, not core SQL DDL"),
    ("CREATE TABLE r (a INT, CHECK (a > 0) NOT ENFORCED)", "NOT ENFORCED CHECK constraints are not supported"),
    ("CREATE TABLE r (a INT DEFAULT random())", "unsupported DEFAULT function: random"),
    ("CREATE TABLE r (a TEXT, PRIMARY KEY (lower(a)))", "index expressions are not supported, got lower(a)"),
    ("CREATE TABLE r (s TEXT, CHECK (length(s) > 0))", "unsupported CHECK expression: length(s)"),
    ("CREATE TABLE r (a INT, CHECK (x > 0))", "CHECK references unknown column x"),
    ("CREATE TABLE r (c CHAR(10))", "unsupported column type: char"),
    ("CREATE TABLE r (at TIMESTAMP) TTL_COLUMN at TTL '106752 days'", "TTL duration is too large"),
    ("CREATE TABLE r (at TIMESTAMP) TTL_COLUMN at TTL '7d'", "invalid TTL duration '7d'"),
    ("CREATE TABLE r (at TIMESTAMP) TTL_COLUMN at TTL '1 month'", "unsupported TTL duration unit month"),
    ("CREATE TABLE r (at INT) TTL_COLUMN at TTL '30 days'", "TTL column at must be TIMESTAMP"),
])
def test_create_table_refusals_create_nothing(db, sql, message):
    assert message in error_of(db, sql)
    assert "table r not found" in error_of(db, "SELECT * FROM r")


def test_checks_are_named_in_statement_order(db):
    db.sql_rows("CREATE TABLE t (a INT, b INT, c INT CHECK (c < 9), CHECK (a > 0), CONSTRAINT c2 CHECK (b > 0), "
                "at TIMESTAMP) TTL_COLUMN at TTL '30 days'")
    assert "CHECK constraint 'check_c_3' failed" in error_of(db, "INSERT INTO t (a, b, c) VALUES (1, 1, 10)")
    assert "CHECK constraint 'c2' failed" in error_of(db, "INSERT INTO t (a, b, c) VALUES (1, 0, 1)")
    db.sql_rows("INSERT INTO t (a, b, c) VALUES (1, 1, 1)")
    assert db.sql_rows("SELECT a, b, c FROM t") == [{"a": 1, "b": 1, "c": 1}]


def test_indexes_and_their_families(db):
    db.sql_rows("CREATE TABLE t (id BIGINT PRIMARY KEY, a INT, s TEXT, v TEXT)")
    db.sql_rows("INSERT INTO t VALUES (1, 10, 'x', 'p'), (2, 20, 'y', 'q')")
    assert db.sql_rows("CREATE INDEX i ON t (a, s)") == []
    assert db.sql_rows("SELECT id FROM t WHERE s = 'y'") == [{"id": 2}]
    assert "index i already exists on t" in error_of(db, "CREATE INDEX i ON t (v)")
    db.sql_rows("CREATE INDEX ON t (v)")
    assert "index idx_v already exists on t" in error_of(db, "CREATE INDEX ON t (v)")
    assert db.sql_rows("DROP INDEX i") == []
    # i_s went with i: the name is free again, as a family.
    db.sql_rows("CREATE INDEX i ON t (a, s)")
    assert db.sql_rows("DROP INDEX i ON t") == []
    assert "index i does not exist on t" in error_of(db, "DROP INDEX i ON t")
    assert "DROP INDEX nosuch requires ON <table> when the index cannot be resolved" in error_of(db, "DROP INDEX nosuch")
    assert "index idx_v_x would fall under DROP INDEX idx_v on t; choose another name" in error_of(
        db, "CREATE INDEX idx_v_x ON t (a)")


@pytest.mark.parametrize("sql, message", [
    ("CREATE INDEX g ON t USING gist (a)", "unsupported index type: gist"),
    ("CREATE UNIQUE INDEX u ON t (a)",
     "CREATE UNIQUE INDEX is not supported by core SQL; use RerazudER Kit unique constraints"),
    ("CREATE INDEX h ON t USING hnsw (a) WITH (quantization = 'product')",
     "quantization = 'product' requires num_subvectors"),
    ("CREATE INDEX h ON t USING hnsw (a) WITH (m = '32')", "index option m must be an integer"),
])
def test_create_index_refusals(db, sql, message):
    db.sql_rows("CREATE TABLE t (a INT)")
    assert message in error_of(db, sql)


def test_drop_table(db):
    db.sql_rows("CREATE TABLE a (x INT)")
    assert "table nosuch not found" in error_of(db, "DROP TABLE nosuch")
    assert db.sql_rows("DROP TABLE IF EXISTS nosuch") == []
    assert "table nosuch not found" in error_of(db, "DROP TABLE a, nosuch")
    assert "table a not found" in error_of(db, "SELECT x FROM a")
    db.sql_rows("CREATE TABLE a (y TEXT)")
    db.sql_rows("INSERT INTO a VALUES ('z')")
    assert db.sql_rows("SELECT y FROM a") == [{"y": "z"}]


@pytest.fixture
def t_db(db):
    db.sql_rows("CREATE TABLE t (id BIGINT PRIMARY KEY, a BIGINT)")
    db.sql_rows("INSERT INTO t VALUES (1, 10), (2, NULL), (3, 30)")
    return db


def test_alter_table_changes_one_thing_at_a_time(t_db):
    db = t_db
    assert "ALTER TABLE currently supports one operation per statement" in error_of(
        db, "ALTER TABLE t ADD COLUMN c INT, DROP COLUMN a")
    assert db.sql_rows("ALTER TABLE t ADD COLUMN c INT") == []
    assert db.sql_rows("SELECT id, a, c FROM t ORDER BY id") == [
        {"id": 1, "a": 10, "c": None}, {"id": 2, "a": None, "c": None}, {"id": 3, "a": 30, "c": None}]
    assert "column c already exists" in error_of(db, "ALTER TABLE t ADD COLUMN c INT")
    assert db.sql_rows("ALTER TABLE t DROP COLUMN c") == []
    assert db.sql_rows("SELECT count(*) AS n FROM t") == [{"n": 3}]
    assert "the CTAS building-table namespace is reserved" in error_of(
        db, "ALTER TABLE t RENAME TO __rerazuder_ctas_build_x")
    assert "unsupported ALTER TABLE operation: OWNER TO u" in error_of(db, "ALTER TABLE t OWNER TO u")
    assert "contains NULL" in error_of(db, "ALTER TABLE t ALTER COLUMN a SET NOT NULL")
    assert "adding primary keys after table creation is not supported: CONSTRAINT pk PRIMARY KEY (id)" in error_of(
        db, "ALTER TABLE t ADD CONSTRAINT pk PRIMARY KEY (id)")
    assert db.sql_rows("ALTER TABLE t ADD CONSTRAINT ch CHECK (a > 0)") == []
    assert "CHECK constraint 'ch' failed" in error_of(db, "INSERT INTO t VALUES (4, -1)")
    assert db.sql_rows("ALTER TABLE t ADD INDEX (a)") == []
    assert db.sql_rows("ALTER TABLE t DROP INDEX idx_a") == []
    assert db.sql_rows("ALTER TABLE t RENAME TO sales") == []
    assert db.sql_rows("SELECT count(*) AS n FROM sales") == [{"n": 3}]


def test_views_live_in_their_session(db_path, t_db):
    db = t_db
    db.sql_rows("CREATE VIEW v (k, x) AS SELECT id, a FROM t WHERE id > 1")
    assert db.sql_rows("SELECT * FROM v ORDER BY k") == [{"k": 2, "x": None}, {"k": 3, "x": 30}]
    db.sql_rows("CREATE VIEW w AS SELECT k FROM v WHERE x > 0")
    assert db.sql_rows("SELECT k FROM w") == [{"k": 3}]
    assert "duplicate view column a" in error_of(db, "CREATE VIEW d (a, a) AS SELECT 1, 2")
    assert "view nosuch does not exist" in error_of(db, "DROP VIEW nosuch")
    assert db.sql_rows("DROP VIEW IF EXISTS nosuch") == []
    assert db.sql_rows("SELECT id FROM t WHERE 'from v' = 'from v' ORDER BY id") == [
        {"id": 1}, {"id": 2}, {"id": 3}]
    assert "cannot DELETE from view v without an INSTEAD OF DELETE trigger" in error_of(db, "DELETE FROM v")
    assert "cannot UPDATE view v without a matching INSTEAD OF UPDATE trigger" in error_of(db, "UPDATE v SET x = 1")
    assert "cannot INSERT into view v without an INSTEAD OF INSERT trigger" in error_of(
        db, "INSERT INTO v VALUES (5, 5)")
    db.create_view('{"name": "pv", "sql": "SELECT id FROM t"}')
    assert db.sql_rows("SELECT count(*) AS n FROM pv") == [{"n": 3}]
    db.drop_view("pv")
    db.drop_view("pv")
    db.close()
    reopened = rz.Database.open(db_path)
    try:
        assert "table v not found" in error_of(reopened, "SELECT * FROM v")
    finally:
        reopened.close()


def view_trigger(name, event, steps):
    columns = [{"id": 1, "name": "k", "ty": {"kind": "int64"}, "flags": {"bits": 1}},
               {"id": 2, "name": "x", "ty": {"kind": "int64"}, "flags": {"bits": 1}}]
    return json.dumps({"name": name, "version": 1, "target": {"kind": "view", "name": "v"}, "timing": "instead_of",
                       "event": event, "update_of": [], "target_columns": columns, "program": {"steps": steps},
                       "enabled": True, "checksum": "", "created_epoch": 0, "updated_epoch": 0})


def test_writes_through_a_view_run_its_instead_of_triggers(t_db):
    db = t_db
    db.sql_rows("CREATE TABLE log (id BIGINT PRIMARY KEY, a BIGINT)")
    db.sql_rows("CREATE VIEW v (k, x) AS SELECT id, a FROM t WHERE id > 1")
    copy = {"kind": "insert", "table": "log", "cells": [
        {"column_id": 1, "value": {"kind": "old_column", "value": 1}},
        {"column_id": 2, "value": {"kind": "literal", "value": {"Int64": 1}}}]}
    delete = {"kind": "delete_by_pk", "table": "t", "pk": {"kind": "old_column", "value": 1}}
    db.create_trigger(view_trigger("d1", "delete", [copy]))
    db.create_trigger(view_trigger("d2", "delete", [delete]))
    # Both triggers run for every row the WHERE keeps.
    db.sql_rows("DELETE FROM v WHERE k >= 2")
    assert db.sql_rows("SELECT id FROM log ORDER BY id") == [{"id": 2}, {"id": 3}]
    assert db.sql_rows("SELECT id FROM t") == [{"id": 1}]
    assert "ORDER BY and LIMIT are not supported for UPDATE or DELETE of view v" in error_of(
        db, "DELETE FROM v LIMIT 1")
    raising = {"kind": "raise", "action": "abort", "message": {"kind": "literal", "value": {"Bytes": [98, 97, 100]}}}
    insert = {"kind": "insert", "table": "log", "cells": [
        {"column_id": 1, "value": {"kind": "new_column", "value": 1}}]}
    db.create_trigger(view_trigger("i1", "insert", [insert]))
    db.create_trigger(view_trigger("i2", "insert", [raising]))
    assert "trigger i2 raised: bad" in error_of(db, "INSERT INTO v VALUES (9, 9)")
    assert db.sql_rows("SELECT count(*) AS n FROM log") == [{"n": 2}]
    # DROP VIEW takes the view's triggers with it.
    db.sql_rows("DROP VIEW v")
    assert db.triggers() == []
